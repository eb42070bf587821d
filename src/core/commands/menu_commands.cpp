#include "core/commands/menu_commands.hpp"

#include <string>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/base/windows.hpp"
#include "core/commands/notifications.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/script_text.hpp"

namespace pelmora {
namespace {

// The focused application window, else the main window. A window that cannot say whether it
// has the focus is taken as not focused.
WindowPtr command_target(Shell& shell) {
  for (const auto& window : shell.windows()) {
    if (auto focused = window->has_focus(); focused && *focused) return window;
  }
  return shell.window(MAIN_LABEL);
}

// "home" and "inbox": the main window loads a page of the service and comes forward.
void show_in_main_window(Shell& shell, std::string_view path) {
  auto main = shell.window(MAIN_LABEL);
  const std::string address = std::string(SERVICE_ORIGIN) + std::string(path);
  if (!main || !parse_url(address)) return;
  // A refused load leaves the page as it was; the window still comes forward.
  (void)main->load(address);
  bring_to_front(*main);
}

}  // namespace

void handle_menu_command(Shell& shell, std::string_view id) {
  if (id == "main") {
    if (auto main = shell.window(MAIN_LABEL)) bring_to_front(*main);
    return;
  }
  if (id == "test-notification") {
    show_sample_notification(shell);
    return;
  }
  const WindowPtr target = command_target(shell);
  if (!target) return;
  // Scripts run later in the page; whether they could be queued changes nothing here.
  if (id == "reload") {
    // The error page would only show itself again: what it stands for is loaded in its place.
    const auto shown = target->url();
    const auto retry = shown ? error_page_retry_address(*shown) : std::nullopt;
    (void)target->eval(retry ? "location.replace(" + js_string(*retry) + ")" : "location.reload()");
  } else if (id == "back") {
    (void)target->eval("history.back()");
  } else if (id == "forward") {
    (void)target->eval("history.forward()");
  } else if (id == "home") {
    show_in_main_window(shell, "/admin");
  } else if (id == "inbox") {
    show_in_main_window(shell, "/admin/conversations");
  }
}

}  // namespace pelmora
