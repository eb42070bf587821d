#include "core/policy/page_recovery.hpp"

#include <string>

#include "core/policy/load_failure.hpp"

namespace pelmora {
namespace {

// Shows address: a reload when it is the window's current entry already, so going back does
// not pass it twice.
PageRecovery show(const PageProcessEnd& end, std::string_view address) {
  if (end.shown == address) return {PageRecovery::Action::reload, {}};
  return {PageRecovery::Action::load, std::string(address)};
}

}  // namespace

bool ReloadBudget::spend(std::chrono::steady_clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= RELOAD_PERIOD) reloads_.pop_front();
  if (reloads_.size() >= MAX_RELOADS) return false;
  reloads_.push_back(now);
  return true;
}

PageRecovery decide_page_recovery(ReloadBudget& budget, std::chrono::steady_clock::time_point now,
                                  const PageProcessEnd& end) {
  const std::string_view address = end.active.empty() ? end.shown : end.active;
  // A window that never asked for a page has none to get back.
  if (address.empty()) return {};
  // The error page itself never brings its process down: it comes back whatever the budget.
  if (is_error_page(address)) return show(end, address);
  // Reloading a page that answered a form would send the form again (a message sent twice to a
  // candidate): the person sees what happened and tries again, which asks for it with GET.
  if (!end.shown.empty() && !end.shown_by_get) {
    return show(end, error_page_address(ErrorPageKind::form_page_crashed, address));
  }
  if (budget.spend(now)) {
    // What the window showed comes back; with nothing shown yet, what it was loading.
    if (!end.shown.empty()) return {PageRecovery::Action::reload, {}};
    return {PageRecovery::Action::load, std::string(end.active)};
  }
  return show(end, error_page_address(ErrorPageKind::page_crashed, address));
}

}  // namespace pelmora
