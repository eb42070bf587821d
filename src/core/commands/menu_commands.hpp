#pragma once

// What the custom items of the application menu do.

#include <string_view>

#include "seam/shell.hpp"

namespace pelmora {

// The command of a custom item: finds its target anew each time (the focused application window,
// else the main window) and acts on it; failures are ignored.
void handle_menu_command(Shell& shell, std::string_view id);

}  // namespace pelmora
