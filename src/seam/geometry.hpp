#pragma once

// Sizes, points and rectangles as the seam passes them, and what a window's geometry is.

#include <cstdint>

namespace pelmora {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A point and a rectangle in logical pixels of the desktop's coordinate space, the one that
// window positions (and WindowGeometry's x and y) are given in.
struct LogicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const LogicalPoint&) const = default;
};

struct LogicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const LogicalRect&) const = default;
};

// One monitor of the desktop: the whole of it, and its work area, the part that windows may
// cover (the rest belongs to the desktop's panels and docks; without any, the two are equal).
struct Screen {
  LogicalRect bounds;
  LogicalRect work_area;

  bool operator==(const Screen&) const = default;
};

// What the window-geometry file keeps of a window: inner size in logical pixels, outer position
// (and the one before it) in the window system's coordinates, and the four state flags.
struct WindowGeometry {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

}  // namespace pelmora
