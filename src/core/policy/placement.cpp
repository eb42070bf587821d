/*
 * Works out sizes and positions for windows from plain rectangles, and asks the shell for its
 * screens and main window only in the last few functions. Restoring a saved window picks a screen
 * by overlap, fits the size to its work area, then tests the title bar and moves the window only
 * if needed. Sums run in 64 bits and are narrowed by saturation, apart from the cascade's final
 * addition. A work area without width or height counts as unknown: fitting and moving then leave
 * the request as it was.
 */
#include "core/policy/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/windows.hpp"

namespace pelmora {
namespace {

// Upper limits for the minimum: fit_minimum lowers them when a work area is smaller.
constexpr LogicalSize MAIN_MIN_SIZE{1000, 560};
constexpr LogicalSize CONVERSATION_MIN_SIZE{420, 560};

// The conversation windows' cascade, in logical pixels.
constexpr double STEP = 28;
constexpr double BASE_RIGHT = 80;
constexpr double BASE_DOWN = 40;

using Int = std::int64_t;

constexpr Int INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr Int INT32_HIGH = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(Int value) {
  return static_cast<std::int32_t>(std::clamp(value, INT32_LOW, INT32_HIGH));
}

// Toward zero, then as saturate above; not a number is the lowest value.
std::int32_t saturate(double value) {
  const double t = std::trunc(value);
  // Written as a negation because comparisons with NaN are false, so NaN lands here too. Capping
  // the value before the cast below matters because converting an out-of-range double to an
  // integer is undefined.
  if (!(t >= static_cast<double>(INT32_LOW))) return static_cast<std::int32_t>(INT32_LOW);
  return saturate(static_cast<Int>(std::min(t, static_cast<double>(INT32_HIGH))));
}

// A length in whole pixels as the window system will have it (a size it cannot have is none).
Int pixels(double length) {
  // The negated test also turns NaN into 0.
  if (!(length > 0)) return 0;
  return std::llround(std::min(length, static_cast<double>(INT32_HIGH)));
}

bool usable(const LogicalRect& area) { return area.width > 0 && area.height > 0; }

// One axis of keep_inside: the span [pos, pos + length) moved as little as possible into
// [low, low + extent), or onto low when it is longer.
Int keep_on_axis(Int pos, Int length, Int low, Int extent) {
  // The last position at which the span still fits: with low 0, extent 1920 and length 800 it is
  // 1120, so 1500 moves back to 1120. A length of 2000 gives -80, and the span starts at low; this
  // test also keeps clamp from getting crossed bounds.
  const Int high = low + extent - length;
  return high <= low ? low : std::clamp(pos, low, high);
}

Int overlap(Int a, Int a_length, Int b, Int b_length) {
  // Disjoint spans give a negative difference. Without the floor at 0, a rectangle apart on both
  // axes would multiply two negatives into a positive area.
  return std::max<Int>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

}  // namespace

std::optional<Screen> screen_for(std::span<const Screen> screens, const LogicalRect& rect) {
  if (screens.empty()) return std::nullopt;
  const Screen* best = &screens.front();
  Int best_shown = 0;
  for (const Screen& screen : screens) {
    const LogicalRect& b = screen.bounds;
    const Int shown =
        overlap(rect.x, rect.width, b.x, b.width) * overlap(rect.y, rect.height, b.y, b.height);
    // Strictly greater, so a tie keeps the earlier screen and no overlap keeps the first.
    if (shown > best_shown) {
      best = &screen;
      best_shown = shown;
    }
  }
  return *best;
}

LogicalSize fit_minimum(LogicalSize minimum, std::span<const Screen> screens) {
  for (const Screen& screen : screens) {
    // An empty work area would pull the minimum down to nothing.
    if (!usable(screen.work_area)) continue;
    // Each axis shrinks on its own: 1000 by 560 with work areas of 1920 by 1040 and 800 by 600
    // becomes 800 by 560.
    minimum.width = std::min(minimum.width, static_cast<double>(screen.work_area.width));
    minimum.height = std::min(minimum.height, static_cast<double>(screen.work_area.height));
  }
  return minimum;
}

LogicalSize fit_size(LogicalSize requested, LogicalSize minimum, const LogicalRect& area) {
  if (!usable(area)) return requested;
  const auto fit = [](double asked, double least, std::int32_t most) {
    // The area is applied last, so it wins over a minimum larger than itself.
    return std::min(std::max(asked, least), static_cast<double>(most));
  };
  return {fit(requested.width, minimum.width, area.width),
          fit(requested.height, minimum.height, area.height)};
}

LogicalPoint keep_inside(LogicalPoint at, LogicalSize size, const LogicalRect& area) {
  if (!usable(area)) return at;
  return {saturate(keep_on_axis(at.x, pixels(size.width), area.x, area.width)),
          saturate(keep_on_axis(at.y, pixels(size.height), area.y, area.height))};
}

PhysicalPoint keep_inside(PhysicalPoint at, LogicalSize size, const LogicalRect& area,
                          double scale) {
  if (!usable(area)) return at;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  // The point is physical already; only the area and size are scaled. At 1.5, a 1280 wide area at
  // 0 becomes 1920 and an 800 wide window 1200, so x ends at 720 at most.
  const auto physical = [s](std::int32_t logical) {
    return static_cast<Int>(std::llround(logical * s));
  };
  return {
      saturate(keep_on_axis(at.x, pixels(size.width * s), physical(area.x), physical(area.width))),
      saturate(
          keep_on_axis(at.y, pixels(size.height * s), physical(area.y), physical(area.height)))};
}

LogicalPoint centre_on(const Screen& screen, LogicalSize size) {
  const LogicalRect& b = screen.bounds;
  const LogicalPoint centred{saturate(b.x + (b.width - pixels(size.width)) / 2),
                             saturate(b.y + (b.height - pixels(size.height)) / 2)};
  return keep_inside(centred, size, screen.work_area);
}

bool title_bar_reachable(LogicalPoint at, LogicalSize size, std::span<const Screen> screens) {
  const Int width = pixels(size.width);
  // A window lower than TITLE_BAR_ROOM needs only its own height, and at least one pixel.
  const Int room = std::clamp<Int>(pixels(size.height), 1, TITLE_BAR_ROOM);
  const Int third = width / 3;
  const Int from = at.x + third;
  // Width 900 at x 100 gives the stretch from 400 to 700. At least one pixel must be covered, even
  // for a window of no width.
  const Int to = std::max(at.x + width - third, from + 1);
  // The stretches of the top edge's row that work areas cover with room below.
  std::vector<std::pair<Int, Int>> covered;
  for (const Screen& screen : screens) {
    const LogicalRect& a = screen.work_area;
    if (usable(a) && at.y >= a.y && Int{at.y} + room <= Int{a.y} + a.height) {
      covered.emplace_back(a.x, Int{a.x} + a.width);
    }
  }
  // Ordered by left edge, one pass is enough: once a stretch starts beyond what is reached, all
  // later ones do too. From 1800 to 2100, stretches 0 to 1920 and 1920 to 3840 join up; if the
  // second began at 1930, the pass would stop at 1920.
  std::ranges::sort(covered);
  Int reached = from;
  for (const auto& [start, end] : covered) {
    if (start > reached) break;
    reached = std::max(reached, end);
  }
  return reached >= to;
}

WindowGeometry fit_saved_geometry(WindowGeometry saved, LogicalSize minimum,
                                  std::span<const Screen> screens) {
  const LogicalRect was{saved.x, saved.y, saturate(pixels(saved.width)),
                        saturate(pixels(saved.height))};
  const auto screen = screen_for(screens, was);
  if (!screen) return saved;
  const LogicalSize asked{saved.width, saved.height};
  const LogicalSize size = fit_size(asked, minimum, screen->work_area);
  LogicalPoint at{saved.x, saved.y};
  // A window that had to change size was saved for another screen: where it was says little
  // about where it should be now, so it goes wholly onto the work area.
  const bool resized = size.width != asked.width || size.height != asked.height;
  if (resized || !title_bar_reachable(at, size, screens)) {
    at = keep_inside(at, size, screen->work_area);
  }
  saved.width = size.width;
  saved.height = size.height;
  saved.x = at.x;
  saved.y = at.y;
  return saved;
}

std::optional<Screen> home_screen(const Shell& shell, WindowKind kind) {
  const std::vector<Screen> screens = shell.screens();
  if (screens.empty()) return std::nullopt;
  if (kind == WindowKind::conversation) {
    if (auto main = shell.window(MAIN_LABEL)) {
      if (auto screen = main->screen()) return *screen;
    }
  }
  return screens.front();
}

LogicalSize minimum_size(const Shell& shell, WindowKind kind) {
  return fit_minimum(kind == WindowKind::main ? MAIN_MIN_SIZE : CONVERSATION_MIN_SIZE,
                     shell.screens());
}

LogicalSize fitted_size(const Shell& shell, WindowKind kind, LogicalSize requested) {
  const auto screen = home_screen(shell, kind);
  return screen ? fit_size(requested, minimum_size(shell, kind), screen->work_area) : requested;
}

PhysicalPoint cascade_position(PhysicalPoint main, double scale, std::size_t open_windows) {
  const double n = static_cast<double>(open_windows);
  const std::int32_t dx = saturate((n * STEP + BASE_RIGHT) * scale);
  const std::int32_t dy = saturate((n * STEP + BASE_DOWN) * scale);
  // The sum wraps like 32-bit machine arithmetic rather than being undefined.
  const auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return {add(main.x, dx), add(main.y, dy)};
}

}  // namespace pelmora
