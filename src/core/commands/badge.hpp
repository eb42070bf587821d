#pragma once

#include <cstdint>
#include <optional>

#include "seam/shell.hpp"

namespace pelmora {

// What the launcher icon shows for a count: nothing for 0, else the count itself.
std::optional<std::int64_t> badge_for(std::uint32_t count);

// The unread badge, set through the main window; nothing happens without one.
void set_unread(Shell& shell, std::uint32_t count);

}  // namespace pelmora
