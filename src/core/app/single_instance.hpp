#pragma once

// Who runs when the application is launched again. The normal road is the session bus: a later
// launch finds the running instance there, hands over to it and ends. Without a bus every
// launch would take itself for the only one and open windows of its own over the same engine
// data (cookies, page storage, cache), which two engines must never share. So the instance that
// runs also holds an exclusive lock in the folder of that data, and a launch that finds it held
// says so and ends, as a launch that hands over does.

#include <string>
#include <string_view>

namespace pelmora {

// The lock's file, in the application's per-user data folder.
inline constexpr std::string_view INSTANCE_LOCK_FILE = ".instance-lock";

enum class InstanceLock {
  acquired,        // this process holds it from now on
  held_elsewhere,  // another process holds it: an instance runs over this data
  unavailable,     // it could not be taken (no folder, a read-only one, no locks there)
};

struct InstanceDecision {
  bool run = true;
  std::string notice;  // for standard error; empty when there is nothing to say
  int exit_status = 0;
};

// For a process that the bus made the instance that runs (or that has no bus to ask): runs
// unless another process holds the lock. A lock that cannot be taken at all does not stop the
// application: being unable to start would be worse than the rare second instance.
InstanceDecision decide_instance(InstanceLock lock, bool has_session_bus);

}  // namespace pelmora
