#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/policy/pop_ups.hpp"

namespace pelmora {

// Kept to this file: other test files print rectangles their own way.
static std::ostream& operator<<(std::ostream& out, const LogicalRect& r) {
  return out << "{" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << "}";
}

namespace {

// A 1920×1080 screen with no panels, and the main window centred on it at its usual size.
constexpr LogicalRect SCREEN{0, 0, 1920, 1080};
constexpr LogicalRect MAIN{280, 100, 1360, 880};

AskedWindowGeometry nothing() { return {}; }
AskedWindowGeometry everything(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {x, y, w, h};
}
AskedWindowGeometry size(std::int32_t w, std::int32_t h) {
  return {std::nullopt, std::nullopt, w, h};
}
AskedWindowGeometry place(std::int32_t x, std::int32_t y) {
  return {x, y, std::nullopt, std::nullopt};
}

TEST(PopUpPlacementTest, WhatThePageAskedOrAWindowLikeItsOpenerBesideIt) {
  struct Case {
    std::string what;
    PopUpPlacementRequest request;
    LogicalRect placed;
  };
  const Case cases[] = {
      // A link aimed at a new window asks nothing: the opener's size, where a first conversation
      // window would go (108 by 68 from the opener's corner).
      {"link from the main window", {nothing(), MAIN, SCREEN, 1}, {388, 168, 1360, 880}},
      {"a second window open", {nothing(), MAIN, SCREEN, 2}, {416, 196, 1360, 880}},
      {"from a conversation window",
       {nothing(), LogicalRect{500, 100, 560, 820}, SCREEN, 2},
       {636, 196, 560, 820}},
      // window.open with features: exactly as asked, part by part.
      {"everything asked", {everything(300, 200, 500, 400), MAIN, SCREEN, 1}, {300, 200, 500, 400}},
      {"size asked", {size(500, 400), MAIN, SCREEN, 1}, {388, 168, 500, 400}},
      {"place asked", {place(40, 30), MAIN, SCREEN, 1}, {40, 30, 1360, 880}},
      {"only a width",
       {{std::nullopt, std::nullopt, 640, std::nullopt}, MAIN, SCREEN, 1},
       {388, 168, 640, 880}},
      // Never smaller than the engine lays a page out in, nor, unasked, than a sign-in or
      // payment page needs.
      {"a tiny size asked", {size(20, 30), MAIN, SCREEN, 1}, {388, 168, 100, 100}},
      {"an opener at its smallest",
       {nothing(), LogicalRect{100, 100, 420, 560}, SCREEN, 1},
       {208, 168, 500, 600}},
      // Always on the work area: moved as little as needed, shrunk when larger.
      {"cascade past the corner",
       {nothing(), LogicalRect{1500, 700, 560, 820}, SCREEN, 2},
       {1360, 260, 560, 820}},
      {"asked past the corner",
       {everything(1800, 1000, 500, 400), MAIN, SCREEN, 1},
       {1420, 680, 500, 400}},
      {"asked larger than the screen",
       {everything(100, 50, 3000, 2000), MAIN, SCREEN, 1},
       {0, 0, 1920, 1080}},
      {"asked above a top panel",
       {everything(10, 5, 500, 400), MAIN, LogicalRect{0, 32, 1920, 1048}, 1},
       {10, 32, 500, 400}},
      {"a screen left of the primary one",
       {nothing(), LogicalRect{-1800, 100, 1000, 700}, LogicalRect{-1920, 0, 1920, 1080}, 1},
       {-1692, 168, 1000, 700}},
      // What cannot be known is not made up.
      {"no opener known", {nothing(), std::nullopt, SCREEN, 1}, {710, 240, 500, 600}},
      {"no work area known",
       {nothing(), LogicalRect{1800, 900, 1360, 880}, std::nullopt, 1},
       {1908, 968, 1360, 880}},
      {"nothing known", {nothing(), std::nullopt, std::nullopt, 0}, {0, 0, 500, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_pop_up(c.request), c.placed) << c.what;
}

}  // namespace
}  // namespace pelmora
