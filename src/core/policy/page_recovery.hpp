#pragma once

// A window whose page process ends (a crash, the memory limit, a kill) comes back by itself,
// but a page that brings its process down on every load must not keep the window reloading it:
// after a few reloads within a short time the window shows what happened instead, and the
// person decides when to try again.

#include <chrono>
#include <deque>

#include "seam/shell.hpp"

namespace pelmora {

// At most MAX_RELOADS automatic reloads within any RELOAD_PERIOD.
class ReloadBudget {
 public:
  static constexpr std::size_t MAX_RELOADS = 3;
  static constexpr std::chrono::seconds RELOAD_PERIOD{60};

  // Whether one more reload may be made at now; when it may, it counts from then on.
  bool spend(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> reloads_;
};

// The page-process hook of a window, with the window's own budget. Within the budget the window
// reloads its current history entry, or loads again the address it was loading when it had
// none yet. Past it, the window shows the error page for the address it showed or was loading
// (or reloads that very page when it shows it already), which offers to try again. An entry
// that was not asked for with GET is never reloaded, whatever the budget: the window shows the
// error page that says so instead, whose "Reintentar" asks for the address with GET.
PageRecovery decide_page_recovery(ReloadBudget& budget, std::chrono::steady_clock::time_point now,
                                  const PageProcessEnd& end);

}  // namespace pelmora
