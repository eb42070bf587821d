#pragma once

// How large pages are drawn in the application's windows: the usual steps of a browser, one
// level for every application window, kept across runs in the settings file.

#include <array>
#include <optional>

#include "seam/shell.hpp"

namespace pelmora {

// The levels the zoom keys and the wheel step through, 1 being 100 %.
inline constexpr std::array<double, 13> ZOOM_STEPS = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                      1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double DEFAULT_ZOOM = 1.0;

// The level after one step of change from current: the next step above or below it (from a
// level between two steps, the nearer one in that direction), staying at either end; reset is
// 100 %.
double zoom_after(double current, ZoomChange change);

// A level read from the settings file: within the range of the steps, the nearest step (so the
// keys go on from a step); outside it, or not a finite number, none: the file was not written
// by this application, and a page drawn at a size the keys cannot reach back from would be
// unusable.
std::optional<double> zoom_from_saved(double saved);

}  // namespace pelmora
