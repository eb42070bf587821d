#pragma once

// Addresses handed to the desktop's own programs (mail, telephone, the browser), and what the
// user is told when the desktop has no program for one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/url.hpp"
#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::chrono::milliseconds OUTSIDE_FAILURE_TOAST_DURATION{6000};

// The toast for an address the desktop could not take, by what it is for; none when it was
// taken.
std::optional<std::string_view> outside_failure_text(const Url& url, ExternalOpenOutcome outcome);

// Hands the address to the desktop's default handler. When the desktop has no program for it,
// or the program will not start, the toast above shows in the window labelled window_label, if
// it is still open by then (an empty label: nowhere).
void hand_to_desktop(Shell& shell, const Url& url, std::string window_label);

}  // namespace pelmora
