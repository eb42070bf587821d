#pragma once

// The application's windows as every layer of the core names them, and the one way one is made.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr Rgba WINDOW_BACKGROUND{251, 244, 236, 255};

enum class WindowKind { main, conversation };

// Only the exact label "main" is the main window; every other label is a conversation window.
WindowKind window_kind(std::string_view label);
// The kind as pages see it in window.__pelWin.
std::string_view window_kind_name(WindowKind kind);

// Un-minimise, show and focus; each failure is ignored and the next request still made.
// With an activation token the focus request carries it.
void bring_to_front(Window& window, const std::optional<std::string>& activation_token = {});

// What the application's rules make of a window before the shell builds it: its size and place
// on the screens, the script its documents get and the hooks through which its pages ask the
// core. The rules act through shell, which must outlive the window.
using WindowRules = std::function<void(Shell& shell, WindowKind kind, WindowSpec& params)>;

// Set once where the application is composed, before its first window; every window after that
// is shaped by them. Empty rules take them back (tests).
void install_window_rules(WindowRules rules);

// What create_window hands to the shell, without building anything: the window as asked for,
// shaped by the installed rules. An error, and no window, while no rules are installed: a window
// without them would answer its pages with the engine's own defaults.
Result<WindowSpec> window_spec(Shell& shell, std::string label, std::string url, std::string title,
                               double width, double height);

// The only way a window of the application is made.
Result<WindowPtr> create_window(Shell& shell, std::string label, std::string url, std::string title,
                                double width, double height);

}  // namespace pelmora
