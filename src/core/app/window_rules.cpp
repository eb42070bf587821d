#include "core/app/window_rules.hpp"

#include <memory>

#include "core/base/page_script.hpp"
#include "core/base/url.hpp"
#include "core/commands/conversations.hpp"
#include "core/policy/downloads.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/navigation.hpp"
#include "core/policy/page_recovery.hpp"
#include "core/policy/permissions.hpp"
#include "core/policy/placement.hpp"
#include "core/policy/pop_ups.hpp"
#include "core/policy/printing.hpp"
#include "core/policy/script_text.hpp"

namespace pelmora {

std::string init_script(WindowKind kind) {
  return "window.__pelWin = " + js_string(window_kind_name(kind)) + ";\n" +
         std::string(PAGE_SCRIPT);
}

void apply_window_rules(Shell& shell, WindowKind kind, WindowSpec& params) {
  params.size = fitted_size(shell, kind, params.size);
  params.min_size = minimum_size(shell, kind);
  params.init_script = init_script(kind);
  if (kind == WindowKind::main) {
    if (auto screen = home_screen(shell, kind)) params.position = centre_on(*screen, params.size);
  }
  WindowHooks& hooks = params.hooks;
  if (kind == WindowKind::conversation) hooks.title_changed = set_title_from_page;
  // An address the rules cannot read is one they cannot vouch for: it loads nowhere and goes
  // nowhere.
  hooks.decide_navigation = [&shell, label = params.label](const NavigationRequest& request) {
    const auto parsed = parse_url(request.url);
    return parsed ? decide_navigation(shell, *parsed, requester_of(request.page_origins),
                                      request.user_gesture, label)
                  : NavigationDecision::refuse;
  };
  hooks.decide_new_window = [&shell, label = params.label](const NewWindowRequest& request) {
    const auto parsed = parse_url(request.url);
    if (!parsed) return NavigationDecision::refuse;
    const NewWindowAnswer answer = decide_new_window(
        shell, *parsed, requester_of(request.page_origins), request.user_gesture, label);
    if (answer.conversation) {
      // The engine is waiting for this answer: the window is made once the loop is free again,
      // and one that cannot be made is dropped quietly.
      shell.post([&shell, id = *answer.conversation] {
        (void)open_conversation(shell, id, std::nullopt);
      });
    }
    return answer.decision;
  };
  hooks.place_pop_up = place_pop_up;
  // Each window keeps its own list of downloads, alive as long as either handler is.
  auto pending = std::make_shared<PendingDownloads>();
  hooks.download_requested = [&shell, pending](Window& window, DownloadId id,
                                               std::string_view address,
                                               const std::filesystem::path& proposed) {
    return handle_download_request(shell, window, *pending, id, address, proposed);
  };
  hooks.download_ended = [&shell, pending](Window& window, DownloadId id, std::string_view address,
                                           const DownloadOutcome& outcome) {
    handle_download_end(shell, window, *pending, saved_downloads(), id, address, outcome);
  };
  hooks.download_action = [&shell](Window& window, const DownloadActionRequest& request) {
    handle_download_action(shell, window, saved_downloads(), request);
  };
  hooks.load_failed = decide_load_failure;
  // Each window has its own budget of reloads after its page process ends.
  auto budget = std::make_shared<ReloadBudget>();
  hooks.page_process_ended = [&shell, budget](const PageProcessEnd& end) {
    return decide_page_recovery(*budget, shell.now(), end);
  };
  hooks.decide_permission = decide_permission;
  hooks.decide_print = decide_print;
}

}  // namespace pelmora
