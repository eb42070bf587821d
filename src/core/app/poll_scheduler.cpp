#include "core/app/poll_scheduler.hpp"

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/base/windows.hpp"

namespace pelmora {
namespace {

void schedule(Shell& shell, std::chrono::milliseconds delay) {
  shell.post_after(delay, [&shell] {
    poll_once(shell);
    schedule(shell, POLL_PAUSE);
  });
}

}  // namespace

void poll_once(Shell& shell) {
  const auto main = shell.window(MAIN_LABEL);
  if (!main) return;
  const auto address = main->url();
  if (!address) return;
  const auto url = parse_url(*address);
  // Only the service's own pages can check; subdomains, providers and the start page cannot.
  if (!url || !url->has_host || url->host != SERVICE_HOST) return;
  // Queued for the page and never waited for; whether it was queued is nothing to act on.
  (void)main->eval(POLL_SCRIPT);
}

void start_poll_scheduler(Shell& shell) { schedule(shell, FIRST_POLL_DELAY); }

}  // namespace pelmora
