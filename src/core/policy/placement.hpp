#pragma once

// Where windows go and how big they may be on the desktop's screens as they are now: no window
// is made larger than the work area it is meant for, and none comes back to a place where its
// title bar is out of reach. Sizes are inner sizes in logical pixels; positions are outer
// top-left corners. With no screens known, everything stays as asked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/windows.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// How far down from a window's top edge the work area must reach for its title bar to be
// grabbed: a title bar of the usual themes, or the application's menu bar where the desktop
// draws none, fits within it.
inline constexpr std::int32_t TITLE_BAR_ROOM = 40;

// The screen that shows most of rect; the primary one (the first) when none shows any of it;
// none without screens.
std::optional<Screen> screen_for(std::span<const Screen> screens, const LogicalRect& rect);

// minimum, made no larger than the work area of any screen, so that the window can be made to
// fit whichever screen it is on.
LogicalSize fit_minimum(LogicalSize minimum, std::span<const Screen> screens);

// requested, no larger than area and no smaller than minimum (which fit_minimum has already
// made to fit).
LogicalSize fit_size(LogicalSize requested, LogicalSize minimum, const LogicalRect& area);

// The nearest position to at that keeps a window of that size wholly inside area; when the
// window is wider or taller than area, its edge sits on the area's left or top edge.
LogicalPoint keep_inside(LogicalPoint at, LogicalSize size, const LogicalRect& area);
// The same in physical pixels, for a window system that places windows in physical pixels at
// scale (physical per logical) while its screens are given in logical ones.
PhysicalPoint keep_inside(PhysicalPoint at, LogicalSize size, const LogicalRect& area,
                          double scale);

// In the middle of the screen (half the difference of the two sizes from its top-left corner),
// then kept inside its work area.
LogicalPoint centre_on(const Screen& screen, LogicalSize size);

// Whether the user can reach the title bar of a window of that size at `at`: its top edge lies
// on a work area with TITLE_BAR_ROOM below it, and the middle third of that edge, where the
// title sits between the buttons at either end, lies on such work areas from end to end (side
// by side screens together count as one).
bool title_bar_reachable(LogicalPoint at, LogicalSize size, std::span<const Screen> screens);

// A saved geometry as it may come back on these screens. The screen that showed most of it (or
// the primary one, when none shows any) takes it: its size is fitted to that screen's work area,
// and when the size had to change or the title bar is out of reach, the window is moved as
// little as possible to lie wholly on that work area. Otherwise it comes back exactly as saved.
// The state flags and the previous position are never changed.
WindowGeometry fit_saved_geometry(WindowGeometry saved, LogicalSize minimum,
                                  std::span<const Screen> screens);

// The screen a window of this kind is fitted to: the primary one for the main window, which is
// centred on it; for a conversation window the main window's, since it opens beside it (the
// primary one when there is no main window or its screen is unknown). None when the shell knows
// no screen.
std::optional<Screen> home_screen(const Shell& shell, WindowKind kind);
// The minimum inner size of a window of this kind, made to fit every screen.
LogicalSize minimum_size(const Shell& shell, WindowKind kind);
// The inner size a window of this kind gets when it asks for requested: fitted to its home
// screen's work area.
LogicalSize fitted_size(const Shell& shell, WindowKind kind, LogicalSize requested);

// Where a new conversation window goes: n windows open, main window's outer position and scale.
PhysicalPoint cascade_position(PhysicalPoint main, double scale, std::size_t open_windows);

}  // namespace pelmora
