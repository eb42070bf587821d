#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "app/window_state.hpp"
#include "commands/notifications.hpp"
#include "platform/shell.hpp"

namespace pelmora {

// The main window's first document.
std::string start_page_url();

// "no se pudo abrir Pelmora: " followed by the error, as start-up failures are reported.
std::string fatal_message(const Error& error);

// Un-minimise, show and focus; each failure is ignored and the next request still made.
// With an activation token the focus request carries it.
void bring_to_front(Window& window, const std::optional<std::string>& activation_token = {});

// The application's life: the start step, later launches, window events and the end.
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
