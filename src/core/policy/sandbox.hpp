#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// The engine's own switch: set to anything but "0" (empty included), it keeps every page process
// out of the sandbox whatever the application asks, and says nothing about it.
inline constexpr std::string_view SANDBOX_OFF_VARIABLE = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The programs the engine's sandbox runs.
enum class SandboxTool {
  bubblewrap,  // makes the namespaces and installs the system-call filter
  bus_proxy,   // the filtered session bus that page processes see instead of the real one
};

// What a trial run of the sandbox found, started the way the engine starts it.
struct SandboxProbe {
  enum class Outcome {
    works,    // the tools ran in namespaces of their own under a system-call filter
    missing,  // a tool could not be started at all (not installed, not executable)
    refused,  // bubblewrap started but could not confine (no namespaces, no filter, ...)
  };
  Outcome outcome = Outcome::works;
  SandboxTool tool = SandboxTool::bubblewrap;
  std::string path;  // where the engine runs that tool from
  // What the system said, as it said it: why the launch failed, or what the tool wrote on its
  // standard error. Shown only as one plain line of it.
  std::string detail;
};

struct SandboxChoice {
  bool confine = false;
  // For standard error, when pages run unconfined: that they do, why, and what would fix it.
  std::optional<std::string> notice;
};

// Page processes are confined whenever the sandbox can run here. Where it cannot, the engine
// would end the whole application before any window; the application starts instead, with
// unconfined pages as before there was a sandbox, and says so. Its pages come from one service
// that the organisation chose, and a recruiter shut out of the work tool by a container or a
// locked-down kernel has no way around it, while an administrator reading the notice has one.
// The probe runs only when the user's environment leaves the choice to the application.
SandboxChoice choose_sandbox(std::optional<std::string_view> off_setting,
                             const std::function<SandboxProbe()>& probe);

}  // namespace pelmora
