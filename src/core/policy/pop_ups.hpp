#pragma once

// Where a pop-up that a page opened appears, and how big it is: what the page asked for when it
// asked, otherwise a window like its opener beside it; always on the work area.

#include <cstdint>

#include "seam/shell.hpp"

namespace pelmora {

// The smallest window the engine lays a page out in: a page that asks for less is told it has
// this much, so a smaller window would cut off what the page believes it shows.
inline constexpr std::int32_t ENGINE_MIN_WINDOW_SIDE = 100;

// The smallest pop-up made when the page names no size. Sign-in and payment pages are laid out
// for a phone held upright, and the pop-ups their own sites open are about this size; in a
// smaller window their forms scroll sideways or lose their buttons below the edge.
inline constexpr std::int32_t POP_UP_MIN_WIDTH = 500;
inline constexpr std::int32_t POP_UP_MIN_HEIGHT = 600;

// The pop-up's outer top-left corner and its size, in logical pixels:
// - a size the page asked for is kept (never below ENGINE_MIN_WINDOW_SIDE), and so is a position
//   it asked for;
// - otherwise the size is the opener's, but at least POP_UP_MIN_WIDTH by POP_UP_MIN_HEIGHT, and
//   the window goes where a new conversation window would go with the opener in the main
//   window's place: open_windows × 28 + 80 to the right of the opener's outer left edge and
//   open_windows × 28 + 40 below its top edge; with no opener known, in the middle of the work
//   area;
// - then, when the work area is known, the window is made no larger than it and moved as little
//   as needed to lie wholly on it.
LogicalRect place_pop_up(const PopUpPlacementRequest& request);

}  // namespace pelmora
