/*
 * Checks the arithmetic that sizes and places windows, as tables of plain numbers with no real
 * screen involved. The early tests take the steps one at a time: fitting the minimum, fitting a
 * size, keeping a window inside an area, centring it and judging whether its title bar can be
 * reached. The later ones check how a saved geometry is restored from such steps and which screen
 * a window belongs to. Coordinates are logical pixels, except in the one test on physical pixels,
 * and an empty list of screens or an empty area means that nothing is known and nothing is moved.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/policy/placement.hpp"

namespace pelmora {

// Readable failures: which rectangle, point or screen came out. Static, so that no other test
// file's printers can clash with these.
static std::ostream& operator<<(std::ostream& out, const LogicalRect& r) {
  // These printers stay outside the unnamed namespace, since GoogleTest finds them through the
  // namespace of their argument and that lookup does not reach into an unnamed one.
  return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
static std::ostream& operator<<(std::ostream& out, const LogicalPoint& p) {
  return out << "(" << p.x << ", " << p.y << ")";
}
static std::ostream& operator<<(std::ostream& out, const Screen& s) {
  return out << s.bounds << " work " << s.work_area;
}

namespace {

// A monitor without panels: its work area is all of it.
Screen plain(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // The first rectangle is the screen's bounds and the second its work area.
  return {{x, y, width, height}, {x, y, width, height}};
}

// The sandbox's screen at scale 1, and the same screen at scale 2 (960 x 540 logical).
const Screen FULL_HD = plain(0, 0, 1920, 1080);
const Screen HALVED = plain(0, 0, 960, 540);
// A laptop with a panel along the top that windows may not cover.
const Screen WITH_PANEL{{0, 0, 1366, 768}, {0, 27, 1366, 741}};
// Two monitors side by side, the primary on the right.
const std::vector<Screen> LEFT_OF_PRIMARY{FULL_HD, plain(-1920, 0, 1920, 1080)};
const LogicalSize MAIN_MINIMUM{1000, 560};

TEST(PlacementTest, TheMinimumFitsEveryScreen) {
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    LogicalSize expected;
  };
  // Width and height are cut separately, each to the smallest work area among all the screens, so
  // that the window can be moved to any of them. In the last case the width 900 comes from the
  // first screen, while the height stays 560 because both screens have more than that.
  const Case cases[] = {
      {"no screen known", {}, {1000, 560}},
      {"a large screen", {FULL_HD}, {1000, 560}},
      {"a work area smaller than the minimum", {HALVED}, {960, 540}},
      {"a small second monitor", {FULL_HD, plain(1920, 0, 1280, 500)}, {1000, 500}},
      {"a narrow one with a panel", {plain(0, 0, 900, 1600), WITH_PANEL}, {900, 560}},
  };
  for (const auto& c : cases) {
    const LogicalSize fitted = fit_minimum(MAIN_MINIMUM, c.screens);
    EXPECT_EQ(fitted.width, c.expected.width) << c.what;
    EXPECT_EQ(fitted.height, c.expected.height) << c.what;
  }
}

TEST(PlacementTest, ASizeFitsTheWorkAreaAndKeepsItsMinimum) {
  struct Case {
    const char* what;
    LogicalSize requested;
    LogicalSize minimum;
    LogicalRect area;
    LogicalSize expected;
  };
  // The size is raised to the minimum first and cut to the area last, so the area wins when the
  // two conflict: 1360 x 880 with a minimum of 1000 x 560 becomes 960 x 540 on the halved screen.
  // An area without size means unknown, and then 3000 x 2000 passes uncut.
  const Case cases[] = {
      {"fits already", {1360, 880}, {1000, 560}, FULL_HD.work_area, {1360, 880}},
      {"a fraction is kept", {1200.5, 700.25}, {1000, 560}, FULL_HD.work_area, {1200.5, 700.25}},
      {"too tall for a panel", {1360, 880}, {1000, 560}, WITH_PANEL.work_area, {1360, 741}},
      {"scaled screen", {1360, 880}, {960, 540}, HALVED.work_area, {960, 540}},
      {"conversation, scaled", {560, 820}, {420, 540}, HALVED.work_area, {560, 540}},
      {"below the minimum", {600, 300}, {1000, 560}, FULL_HD.work_area, {1000, 560}},
      {"minimum larger than the area", {1360, 880}, {1000, 560}, HALVED.work_area, {960, 540}},
      {"no area known", {3000, 2000}, {1000, 560}, {}, {3000, 2000}},
  };
  for (const auto& c : cases) {
    const LogicalSize fitted = fit_size(c.requested, c.minimum, c.area);
    EXPECT_EQ(fitted.width, c.expected.width) << c.what;
    EXPECT_EQ(fitted.height, c.expected.height) << c.what;
  }
}

TEST(PlacementTest, KeepingInsideMovesAsLittleAsItCan) {
  struct Case {
    LogicalPoint at;
    LogicalSize size;
    LogicalRect area;
    LogicalPoint expected;
  };
  // The furthest place is the area's far edge less the window's size: 1920 - 1360 = 560 and 1080 -
  // 880 = 200, so (900, 400) becomes (560, 200). A window larger than the area goes to its top
  // left corner, which keeps the title bar in view. The extreme coordinates check that the sums do
  // not overflow; the lowest is written as a subtraction because 2147483648 does not fit in a
  // 32-bit int.
  const Case cases[] = {
      {{280, 100}, {1360, 880}, FULL_HD.work_area, {280, 100}},
      {{-50, 100}, {1360, 880}, FULL_HD.work_area, {0, 100}},
      {{900, 400}, {1360, 880}, FULL_HD.work_area, {560, 200}},
      {{5, 0}, {1360, 741}, WITH_PANEL.work_area, {5, 27}},
      {{-3000, 5000}, {1200, 700}, {-1920, 0, 1920, 1080}, {-1920, 380}},
      {{300, 300}, {1360, 880}, HALVED.work_area, {0, 0}},
      {{-2147483647 - 1, 2147483647}, {1200, 700}, FULL_HD.work_area, {0, 380}},
      {{-2147483647 - 1, 2147483647}, {1200, 700}, {}, {-2147483647 - 1, 2147483647}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_inside(c.at, c.size, c.area), c.expected) << c.at << " in " << c.area;
  }
}

TEST(PlacementTest, KeepingInsideInPhysicalPixelsScalesTheArea) {
  struct Case {
    PhysicalPoint at;
    LogicalSize size;
    LogicalRect area;
    double scale;
    PhysicalPoint expected;
  };
  // Size and area are logical and are multiplied by the scale before the comparison. At scale 2
  // the window of 560 x 540 covers 1120 x 1080 of 1920 x 1080 pixels, so x may reach 800 and y
  // must be 0. In the last case the area starts at 1920 pixels, so 2000 is already inside.
  const Case cases[] = {
      {{216, 136}, {560, 540}, HALVED.work_area, 2.0, {216, 0}},
      {{1500, 136}, {560, 540}, HALVED.work_area, 2.0, {800, 0}},
      {{388, 168}, {560, 820}, FULL_HD.work_area, 1.0, {388, 168}},
      {{500, 400}, {560, 820}, FULL_HD.work_area, 1.0, {500, 260}},
      {{500, 400}, {560, 820}, FULL_HD.work_area, 0.0, {500, 260}},  // unknown: 1
      {{2000, 900}, {560, 540}, {960, 0, 960, 540}, 2.0, {2000, 0}},
  };
  for (const auto& c : cases) {
    const PhysicalPoint p = keep_inside(c.at, c.size, c.area, c.scale);
    EXPECT_EQ(p.x, c.expected.x) << c.at.x << "," << c.at.y << " @" << c.scale;
    EXPECT_EQ(p.y, c.expected.y) << c.at.x << "," << c.at.y << " @" << c.scale;
  }
}

TEST(PlacementTest, CentredOnTheScreenAndKeptOffItsPanels) {
  struct Case {
    const char* what;
    Screen screen;
    LogicalSize size;
    LogicalPoint expected;
  };
  // The window is centred on the full bounds, rounded down, and then pushed off the panel if
  // needed. With the panel, (768 - 741) / 2 gives 13, which is raised to 27; a height of 560 gives
  // 104, which clears the panel and stays. Centring on the work area would have given 117 there.
  const Case cases[] = {
      {"the sandbox's screen", FULL_HD, {1360, 880}, {280, 100}},
      {"odd differences round down", plain(0, 0, 1921, 1081), {1360, 880}, {280, 100}},
      {"a primary screen right of another", plain(1920, 0, 2560, 1440), {1360, 880}, {2520, 280}},
      {"a screen exactly the window's size", HALVED, {960, 540}, {0, 0}},
      {"a panel over the centred top edge", WITH_PANEL, {1360, 741}, {3, 27}},
      {"a panel the window clears", WITH_PANEL, {1000, 560}, {183, 104}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centre_on(c.screen, c.size), c.expected) << c.what;
  }
}

TEST(PlacementTest, ATitleBarIsReachableWhenItsMiddleThirdIsOnAWorkArea) {
  struct Case {
    const char* what;
    LogicalPoint at;
    std::vector<Screen> screens;
    bool expected;
  };
  // A window 1200 wide: its top edge's middle third is 400 to 800 from its left edge.
  const Case cases[] = {
      {"wholly on screen", {100, 50}, {FULL_HD}, true},
      {"a third off the left", {-400, 50}, {FULL_HD}, true},
      {"one pixel more", {-401, 50}, {FULL_HD}, false},
      {"a third off the right", {1120, 50}, {FULL_HD}, true},
      {"one pixel more to the right", {1121, 50}, {FULL_HD}, false},
      {"top edge on the screen's top", {100, 0}, {FULL_HD}, true},
      {"top edge above the screen", {100, -1}, {FULL_HD}, false},
      {"title bar room left at the bottom", {100, 1040}, {FULL_HD}, true},
      {"less room than a title bar", {100, 1041}, {FULL_HD}, false},
      {"under a panel", {100, 10}, {WITH_PANEL}, false},
      {"just below a panel", {100, 27}, {WITH_PANEL}, true},
      {"far off", {5000, -3000}, {FULL_HD}, false},
      {"on the monitor left of the primary", {-1500, 200}, LEFT_OF_PRIMARY, true},
      {"across both monitors", {-500, 200}, LEFT_OF_PRIMARY, true},
      {"on a monitor that is gone", {-1500, 200}, {FULL_HD}, false},
      {"across a gap between monitors", {1500, 200}, {FULL_HD, plain(2000, 0, 1920, 1080)}, false},
      {"no screens", {100, 50}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_bar_reachable(c.at, {1200, 700}, c.screens), c.expected) << c.what;
  }
}

struct Placed {
  std::int32_t x, y;
  double width, height;
};

// The previous place starts out equal to the current one; a test that needs them to differ sets it
// afterwards.
WindowGeometry saved_at(const Placed& p) {
  WindowGeometry g;
  g.x = g.prev_x = p.x;
  g.y = g.prev_y = p.y;
  g.width = p.width;
  g.height = p.height;
  return g;
}

TEST(PlacementTest, ASavedGeometryComesBackFittedAndWithinReach) {
  struct Case {
    const char* what;
    Placed saved;
    std::vector<Screen> screens;
    Placed expected;
  };
  // A window that keeps its size also keeps its place as long as its title bar is within reach,
  // even if much of it is off screen. One that must shrink is moved wholly inside as well: 2500 x
  // 1500 at (-100, 200) becomes 1920 x 1080 at (0, 0). A window on no screen goes to the first in
  // the list, so x = -4000 ends at 0 on the primary and not at -1920 on the nearer monitor.
  const Case cases[] = {
      {"an ordinary place", {100, 50, 1200, 700}, {FULL_HD}, {100, 50, 1200, 700}},
      {"partly off the left, title bar reachable",
       {-300, 400, 1200, 700},
       {FULL_HD},
       {-300, 400, 1200, 700}},
      {"mostly below the screen, title bar reachable",
       {100, 1000, 1200, 700},
       {FULL_HD},
       {100, 1000, 1200, 700}},
      {"off the left", {-5000, 100, 1200, 700}, {FULL_HD}, {0, 100, 1200, 700}},
      {"off the right", {5000, 100, 1200, 700}, {FULL_HD}, {720, 100, 1200, 700}},
      {"off the top", {300, -3000, 1200, 700}, {FULL_HD}, {300, 0, 1200, 700}},
      {"off the bottom", {300, 5000, 1200, 700}, {FULL_HD}, {300, 380, 1200, 700}},
      {"title bar a little above the top", {300, -10, 1200, 700}, {FULL_HD}, {300, 0, 1200, 700}},
      {"title bar under a panel", {100, 10, 1200, 700}, {WITH_PANEL}, {100, 27, 1200, 700}},
      {"far off every edge",
       {2147483647, -2147483647 - 1, 1200, 700},
       {FULL_HD},
       {720, 0, 1200, 700}},
      {"bigger than the screen", {-100, 200, 2500, 1500}, {FULL_HD}, {0, 0, 1920, 1080}},
      {"saved at scale 1, now at scale 2", {280, 100, 1360, 880}, {HALVED}, {0, 0, 960, 540}},
      {"a work area smaller than the minimum", {0, 0, 1000, 560}, {HALVED}, {0, 0, 960, 540}},
      {"on the monitor left of the primary",
       {-1500, 200, 1200, 700},
       LEFT_OF_PRIMARY,
       {-1500, 200, 1200, 700}},
      {"across both monitors", {-500, 200, 1200, 700}, LEFT_OF_PRIMARY, {-500, 200, 1200, 700}},
      {"on a monitor that is gone", {-1500, 200, 1200, 700}, {FULL_HD}, {0, 200, 1200, 700}},
      {"beyond the left monitor", {-4000, 200, 1200, 700}, LEFT_OF_PRIMARY, {0, 200, 1200, 700}},
      {"no screens known", {5000, 5000, 3000, 2000}, {}, {5000, 5000, 3000, 2000}},
  };
  for (const auto& c : cases) {
    // The minimum is fitted to the same screens first; on the halved screen it is 960 x 540, so it
    // never asks for more than the work area has.
    const WindowGeometry g =
        fit_saved_geometry(saved_at(c.saved), fit_minimum(MAIN_MINIMUM, c.screens), c.screens);
    EXPECT_EQ(g.x, c.expected.x) << c.what;
    EXPECT_EQ(g.y, c.expected.y) << c.what;
    EXPECT_EQ(g.width, c.expected.width) << c.what;
    EXPECT_EQ(g.height, c.expected.height) << c.what;
  }
}

TEST(PlacementTest, ASavedGeometryKeepsItsStateAndPreviousPlace) {
  for (const bool maximized : {false, true}) {
    for (const bool fullscreen : {false, true}) {
      WindowGeometry saved = saved_at({5000, 5000, 3000, 2000});
      // Set apart from x and y, and off the screen's left edge, to show that the previous place is
      // passed through without being fitted.
      saved.prev_x = -7;
      saved.prev_y = 9;
      saved.maximized = maximized;
      saved.fullscreen = fullscreen;
      saved.decorated = false;
      saved.visible = false;
      const WindowGeometry g = fit_saved_geometry(saved, MAIN_MINIMUM, std::vector{FULL_HD});
      EXPECT_EQ(g.maximized, maximized);
      EXPECT_EQ(g.fullscreen, fullscreen);
      EXPECT_FALSE(g.decorated);
      EXPECT_FALSE(g.visible);
      EXPECT_EQ(g.prev_x, -7);
      EXPECT_EQ(g.prev_y, 9);
      // The size and place it returns to when it leaves that state fit too.
      EXPECT_EQ(g.width, 1920);
      EXPECT_EQ(g.x, 0);
    }
  }
}

TEST(PlacementTest, TheScreenOfAWindowIsTheOneShowingMostOfIt) {
  struct Case {
    const char* what;
    LogicalRect window;
    std::vector<Screen> screens;
    std::optional<Screen> expected;
  };
  const Screen left = LEFT_OF_PRIMARY[1];
  // The shared area decides: at x = -500 a width of 800 has 500 on the left monitor and 300 on the
  // primary, and at -300 it is the other way round. Without any overlap the first screen in the
  // list is the answer. A screen's right edge is not part of it, so the pixel at -1 is on the left
  // monitor and the primary begins at 0.
  const Case cases[] = {
      {"on the primary", {100, 100, 800, 600}, LEFT_OF_PRIMARY, FULL_HD},
      {"on the left one", {-1000, 100, 800, 600}, LEFT_OF_PRIMARY, left},
      {"more on the left one", {-500, 100, 800, 600}, LEFT_OF_PRIMARY, left},
      {"more on the primary", {-300, 100, 800, 600}, LEFT_OF_PRIMARY, FULL_HD},
      {"on neither", {9000, 100, 800, 600}, LEFT_OF_PRIMARY, FULL_HD},
      {"a point", {-1, 0, 1, 1}, LEFT_OF_PRIMARY, left},
      {"no screens", {0, 0, 800, 600}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_for(c.screens, c.window), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pelmora
