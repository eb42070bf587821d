// The desktop's screens as the shell reports them to the core, and a window's own screen. The
// sandbox's X server has one screen and no window manager, so no panel takes any of it: the
// work area is the whole screen, and a window stands exactly where it was put.

#include <cstdio>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

const std::string ORIGIN(SERVICE_ORIGIN);

// The screen's size as the X server gives it to another client, outside the toolkit.
LogicalRect x_screen() {
  gchar* out = nullptr;
  LogicalRect whole;
  if (g_spawn_command_line_sync("xdotool getdisplaygeometry", &out, nullptr, nullptr, nullptr)) {
    std::sscanf(out, "%d %d", &whole.width, &whole.height);
  }
  g_free(out);
  return whole;
}

class ScreensTest : public EngineTest {};

TEST_F(ScreensTest, TheShellReportsTheXScreenAndTheScreenEachWindowIsOn) {
  const LogicalRect whole = x_screen();
  ASSERT_GT(whole.width, 0);
  const std::vector<Screen> expected{{whole, whole}};
  EXPECT_EQ(shell_->screens(), expected);

  auto main = open("main", ORIGIN + "/admin");
  ASSERT_TRUE(wait_until([&] { return main->screen().has_value(); }));
  EXPECT_EQ(*main->screen(), expected[0]);
  // The factory put it in the middle of that screen.
  const auto at = main->outer_position();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, (whole.width - 1360) / 2);
  EXPECT_EQ(at->y, (whole.height - 880) / 2);

  (void)main->close();
  ASSERT_TRUE(wait_until([&] { return !shell_->window("main"); }));
  EXPECT_FALSE(main->screen()) << "a closed window has no screen";
}

}  // namespace
}  // namespace pelmora::testing
