#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace pelmora {

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr Rgba WINDOW_BACKGROUND{251, 244, 236, 255};

enum class WindowKind { main, conversation };

// Only the exact label "main" is the main window; every other label is a conversation window.
WindowKind window_kind(std::string_view label);
// The kind as pages see it in window.__pelWin.
std::string_view window_kind_name(WindowKind kind);

// The JavaScript (and JSON) string literal of text, for every text that native code puts into a
// script evaluated in a page. Each ill-formed piece of UTF-8 in text reads as U+FFFD.
std::string js_string(std::string_view text);

// The script injected into every document of a window: the kind prelude, then the page script.
std::string init_script(WindowKind kind);

// The screen a window of this kind is fitted to: the primary one for the main window, which is
// centred on it; for a conversation window the main window's, since it opens beside it (the
// primary one when there is no main window or its screen is unknown). None when the shell knows
// no screen.
std::optional<Screen> home_screen(const Shell& shell, WindowKind kind);
// The minimum inner size of a window of this kind, made to fit every screen.
LogicalSize minimum_size(const Shell& shell, WindowKind kind);
// The inner size a window of this kind gets when it asks for requested: fitted to its home
// screen's work area.
LogicalSize fitted_size(const Shell& shell, WindowKind kind, LogicalSize requested);

// What create_window hands to the shell, without building anything. The hooks it installs act
// through shell, which must outlive the window.
WindowSpec window_spec(Shell& shell, std::string label, std::string url, std::string title,
                       double width, double height);

// The only way a window of the application is made.
Result<WindowPtr> create_window(Shell& shell, std::string label, std::string url, std::string title,
                                double width, double height);

}  // namespace pelmora
