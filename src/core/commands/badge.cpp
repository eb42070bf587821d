/*
 * Maps an unread count to an optional badge value and hands it to the main window when one exists.
 */
#include "core/commands/badge.hpp"

#include "core/base/windows.hpp"

namespace pelmora {

std::optional<std::int64_t> badge_for(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

void set_unread(Shell& shell, std::uint32_t count) {
  if (auto main = shell.window(MAIN_LABEL)) (void)main->set_badge(badge_for(count));
}

}  // namespace pelmora
