#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app/settings.hpp"
#include "core/app/window_state.hpp"
#include "core/commands/notifications.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// The main window's first document.
std::string start_page_url();

// "no se pudo abrir Pelmora: " followed by the error, as start-up failures are reported.
std::string fatal_message(const Error& error);

// The application's life: the start step, later launches, window events and the end. Where the
// application is composed: its start step installs the window rules (app/window_rules.hpp)
// before the first window is made.
class App final : public ShellDelegate {
 public:
  Result<> on_ready(Shell& shell) override;
  void on_second_launch(Shell& shell) override;
  void on_notification_activated(Shell& shell, NotificationTag tag,
                                 std::optional<std::string> activation_token) override;
  void on_window_event(Shell& shell, Window& window, WindowEventKind kind) override;
  Result<std::string> on_page_command(Shell& shell, Window& window, std::string_view page_url,
                                      std::string_view command,
                                      std::string_view args_json) override;
  void on_menu_command(Shell& shell, std::string_view id) override;
  void on_zoom(Shell& shell, ZoomChange change) override;
  void on_shutdown(Shell& shell) override;

 private:
  void record_geometry(Window& window);

  Notified notified_;
  // Known once the shell can say where the per-user configuration folder is.
  std::unique_ptr<WindowStateStore> window_state_;
  std::unique_ptr<SettingsStore> settings_;
  double zoom_ = DEFAULT_ZOOM;
};

}  // namespace pelmora
