#pragma once

#include <chrono>
#include <string_view>

#include "core/base/build_config.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// The main window is asked to check the inbox 5 s after start, then 20 s after each cycle ends,
// but only while it shows a page of the service itself. A test build may set a shorter pause.
inline constexpr std::chrono::seconds FIRST_POLL_DELAY{5};
inline constexpr std::chrono::milliseconds POLL_PAUSE{build::POLL_PERIOD_MS};
inline constexpr std::string_view POLL_SCRIPT = "window.__pelmoraPoll && window.__pelmoraPoll()";

// Starts the checks on the shell's event loop; they run until the application ends. A timer of
// the loop paces them, so nothing wakes up in between.
void start_poll_scheduler(Shell& shell);

// One cycle: asks the main window's page to check, if it shows a page whose host is exactly the
// service host. Every failure skips the cycle quietly.
void poll_once(Shell& shell);

}  // namespace pelmora
