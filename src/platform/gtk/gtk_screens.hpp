#pragma once

// The desktop's monitors as the core sees them: whole areas and work areas in logical pixels.

#include <gtk/gtk.h>

#include <vector>

#include "seam/shell.hpp"

namespace pelmora::gtk {

// Every monitor of the default display, the primary one first (the first monitor stands in for
// it where the display names none). Empty without a display.
std::vector<Screen> desktop_screens();

// The monitor that shows most of a window; an error while the window has no place on the
// display yet.
Result<Screen> screen_of(GtkWindow* window);

}  // namespace pelmora::gtk
