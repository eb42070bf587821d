#include "core/app/startup.hpp"

#include "core/app/poll_scheduler.hpp"
#include "core/app/window_rules.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/bridge.hpp"
#include "core/commands/menu_commands.hpp"
#include "core/policy/menu.hpp"
#include "core/policy/placement.hpp"

namespace pelmora {
namespace {

constexpr double MAIN_WIDTH = 1360;
constexpr double MAIN_HEIGHT = 880;

}  // namespace

std::string start_page_url() { return std::string(LOCAL_ORIGIN) + std::string(START_PAGE_PATH); }

std::string fatal_message(const Error& error) {
  return "no se pudo abrir Pelmora: " + error.message;
}

Result<> App::on_ready(Shell& shell) {
  install_window_rules(apply_window_rules);
  // Registration point of the window-geometry service: read before the main window exists.
  if (auto config_dir = shell.user_dir(UserDir::config)) {
    window_state_ = std::make_unique<WindowStateStore>(window_state_path(*config_dir));
    window_state_->load();
    settings_ = std::make_unique<SettingsStore>(settings_path(*config_dir));
    settings_->load();
    zoom_ = settings_->current().zoom;
  }
  // Before the first window, which so shows its first page at that size.
  shell.set_page_zoom(zoom_);
  // The menu bar belongs to the application, not to a window: it exists before the first one.
  auto menubar = build_app_menu(shell);
  if (!menubar) return tl::unexpected(menubar.error());
  if (auto installed = shell.menu_maker().install_menubar(*std::move(menubar)); !installed) {
    return tl::unexpected(installed.error());
  }

  auto main = create_window(shell, std::string(MAIN_LABEL), start_page_url(),
                            std::string(app_config().product_name), MAIN_WIDTH, MAIN_HEIGHT);
  if (!main) return tl::unexpected(main.error());
  if (window_state_) {
    if (auto saved = window_state_->saved(MAIN_LABEL)) {
      // A window brought back hidden would greet the user with nothing on screen, and one
      // saved for a larger screen, or for a monitor that is gone, could not be reached.
      saved->visible = true;
      (void)(*main)->restore_geometry(
          fit_saved_geometry(*saved, minimum_size(shell, WindowKind::main), shell.screens()));
    }
  }
  start_poll_scheduler(shell);
  return {};
}

void App::record_geometry(Window& window) {
  if (!window_state_ || !WindowStateStore::tracks(window.label())) return;
  if (auto geometry = window.geometry()) window_state_->record(window.label(), *geometry);
}

void App::on_second_launch(Shell& shell) {
  if (auto main = shell.window(MAIN_LABEL)) bring_to_front(*main);
}

void App::on_notification_activated(Shell& shell, NotificationTag tag,
                                    std::optional<std::string> activation_token) {
  // The notice the notification stood for comes back as the banner once the main window has the
  // focus; with no main window there is nothing to bring forward.
  auto main = shell.window(MAIN_LABEL);
  if (!main) return;
  on_notification_chosen(shell, notified_, *main, tag);
  bring_to_front(*main, activation_token);
}

void App::on_window_event(Shell& shell, Window& window, WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::geometry_changed:
    case WindowEventKind::close_requested:
      record_geometry(window);
      break;
    case WindowEventKind::focus_gained:
      on_main_window_focus(shell, notified_, window, kind);
      break;
  }
}

Result<std::string> App::on_page_command(Shell& shell, Window& window, std::string_view page_url,
                                         std::string_view command, std::string_view args_json) {
  // The grant comes first: a refused call decodes nothing and changes nothing.
  if (!command_allowed(app_config(), command, window.label(), page_url)) {
    return fail(std::string(command) + " no está permitido desde esta página");
  }
  auto handled = handle_page_command(shell, notified_, command, args_json);
  if (!handled) return fail("orden desconocida: " + std::string(command));
  return *std::move(handled);
}

void App::on_menu_command(Shell& shell, std::string_view id) { handle_menu_command(shell, id); }

void App::on_zoom(Shell& shell, ZoomChange change) {
  const double level = zoom_after(zoom_, change);
  if (level == zoom_) return;
  zoom_ = level;
  if (settings_) settings_->set_zoom(level);
  shell.set_page_zoom(level);
}

void App::on_shutdown(Shell& shell) {
  // Nothing is shown at the very end; settings that cannot be written are simply not kept.
  if (settings_) (void)settings_->save();
  if (!window_state_) return;
  if (auto main = shell.window(MAIN_LABEL)) record_geometry(*main);
  // Nothing is shown at the very end; a geometry that cannot be written is simply not kept.
  (void)window_state_->save();
}

}  // namespace pelmora
