/*
 * Checks the zoom levels, first as plain functions and then through the whole application.
 * zoom_after moves between the values of ZOOM_STEPS and zoom_from_saved turns a stored number into
 * one of them or nothing. The application tests start App on a FakeShell, send zoom requests and
 * read page_zooms, the list of levels asked of the shell. To test what is kept, they call
 * on_shutdown and then start a second App on the same folder or parse the settings file.
 */
#include "core/policy/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/app/settings.hpp"
#include "core/app/startup.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

using testing::FakeShell;

TEST(ZoomStepsTest, EachChangeGoesOneUsualStepAndStopsAtTheEnds) {
  struct Case {
    double from;
    ZoomChange change;
    double to;
  };
  const Case cases[] = {
      {1.0, ZoomChange::in, 1.1},
      {1.1, ZoomChange::in, 1.25},
      {1.25, ZoomChange::in, 1.5},
      {2.5, ZoomChange::in, 3.0},
      {3.0, ZoomChange::in, 3.0},
      {1.0, ZoomChange::out, 0.9},
      {0.9, ZoomChange::out, 0.8},
      {0.67, ZoomChange::out, 0.5},
      {0.5, ZoomChange::out, 0.5},
      {0.5, ZoomChange::in, 0.67},
      {3.0, ZoomChange::out, 2.5},
      {2.0, ZoomChange::reset, 1.0},
      {0.5, ZoomChange::reset, 1.0},
      {1.0, ZoomChange::reset, 1.0},
      // Between two steps, the next one in that direction.
      {1.3, ZoomChange::in, 1.5},
      {1.3, ZoomChange::out, 1.25},
      // A level that differs from a step only in its last bits is that step.
      {1.1000000001, ZoomChange::in, 1.25},
      {1.0999999999, ZoomChange::out, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_after(c.from, c.change), c.to)
        << c.from << " change " << static_cast<int>(c.change);
  }
}

TEST(ZoomStepsTest, InAndOutWalkEveryStepOfTheRange) {
  std::vector<double> up{0.5};
  // The limit of 20 ends the loop even if zoom_after never stopped growing. Normally the break
  // ends it, when the top step returns itself.
  for (double level = 0.5; up.size() < 20;) {
    level = zoom_after(level, ZoomChange::in);
    if (level == up.back()) break;
    up.push_back(level);
  }
  // Compared exactly, so zoom_after has to return the table's own values, not ones worked out by
  // multiplying.
  EXPECT_EQ(up, std::vector<double>(ZOOM_STEPS.begin(), ZOOM_STEPS.end()));
  EXPECT_DOUBLE_EQ(ZOOM_STEPS.front(), 0.5);
  EXPECT_DOUBLE_EQ(ZOOM_STEPS.back(), 3.0);
}

TEST(ZoomStepsTest, ASavedLevelIsAStepOrNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double saved;
    std::optional<double> level;
  };
  // Inside the range the nearest step wins: 1.3 is 0.05 from 1.25 but 0.2 from 1.5, and 1.4 is
  // nearer to 1.5. Outside it nothing is pulled to the end, so 0.49 and 3.01 give no level, like
  // NaN and the infinities.
  const Case cases[] = {
      {1.0, 1.0},  {1.25, 1.25}, {0.5, 0.5}, {3.0, 3.0}, {1.3, 1.25}, {1.4, 1.5},
      {0.6, 0.67}, {2.9, 3.0},   {0.49, {}}, {3.01, {}}, {0, {}},     {-1.5, {}},
      {100, {}},   {nan, {}},    {inf, {}},  {-inf, {}},
  };
  for (const auto& c : cases) {
    const auto level = zoom_from_saved(c.saved);
    ASSERT_EQ(level.has_value(), c.level.has_value()) << c.saved;
    if (level) {
      EXPECT_DOUBLE_EQ(*level, *c.level) << c.saved;
    }
  }
}

// The application as a whole: one level for every window, set on the shell before the first
// window, stepped by the user's requests and kept for the next run.
class ZoomAppTest : public ::testing::Test {
 protected:
  // Has to be set before on_ready, so that settings are loaded from and saved to the test's
  // temporary folder.
  ZoomAppTest() { shell.config_dir = dir.path(); }
  std::filesystem::path file() const { return settings_path(dir.path()); }

  testing::TempDir dir;
  FakeShell shell;
  App app;
};

TEST_F(ZoomAppTest, FirstStartIsAtOneHundredPercentBeforeTheFirstWindow) {
  ASSERT_TRUE(app.on_ready(shell));
  ASSERT_FALSE(shell.page_zooms.empty());
  EXPECT_EQ(shell.page_zooms.front(), 1.0);
  EXPECT_EQ(shell.page_zooms.size(), 1u);
  app.on_shutdown(shell);
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing chosen, nothing written";
}

TEST_F(ZoomAppTest, RequestsStepTheLevelOfEveryWindowAndStopAtTheEnd) {
  ASSERT_TRUE(app.on_ready(shell));
  // Drops the level set by on_ready, so that the list holds just what the requests cause.
  shell.page_zooms.clear();
  app.on_zoom(shell, ZoomChange::in);
  app.on_zoom(shell, ZoomChange::in);
  app.on_zoom(shell, ZoomChange::out);
  app.on_zoom(shell, ZoomChange::reset);
  EXPECT_EQ(shell.page_zooms, (std::vector<double>{1.1, 1.25, 1.1, 1.0}));
  shell.page_zooms.clear();
  // Five steps lead from 1.0 down to 0.5. The other fifteen requests change nothing and must not
  // reach the shell.
  for (int i = 0; i < 20; ++i) app.on_zoom(shell, ZoomChange::out);
  EXPECT_EQ(shell.page_zooms, (std::vector<double>{0.9, 0.8, 0.75, 0.67, 0.5}))
      << "nothing more is asked of the shell once at the end";
  app.on_zoom(shell, ZoomChange::reset);
  app.on_zoom(shell, ZoomChange::reset);
  EXPECT_EQ(shell.page_zooms.back(), 1.0);
  // The five steps down and one reset make six. The second reset finds the level already at 1.0
  // and adds no call.
  EXPECT_EQ(shell.page_zooms.size(), 6u);
}

TEST_F(ZoomAppTest, TheLevelComesBackOnTheNextRun) {
  ASSERT_TRUE(app.on_ready(shell));
  app.on_zoom(shell, ZoomChange::in);
  app.on_zoom(shell, ZoomChange::in);
  app.on_shutdown(shell);
  ASSERT_TRUE(std::filesystem::exists(file()));

  FakeShell next;
  next.config_dir = dir.path();
  App again;
  ASSERT_TRUE(again.on_ready(next));
  // Two steps up from 1.0 gave 1.1 and then 1.25. The new run sets that level at once, without
  // passing through 1.0.
  ASSERT_EQ(next.page_zooms, std::vector<double>{1.25});
  ASSERT_EQ(next.created.size(), 1u) << "the main window follows the level";
  again.on_zoom(next, ZoomChange::in);
  EXPECT_EQ(next.page_zooms.back(), 1.5) << "and the keys go on from it";
}

TEST_F(ZoomAppTest, ADamagedSettingsFileStartsAtOneHundredPercentAndIsReplaced) {
  std::filesystem::create_directories(file().parent_path());
  // The closing brace is missing, so the 1.5 must not be used although it can be seen in the text.
  std::ofstream(file()) << "{\"zoom\": 1.5";
  ASSERT_TRUE(app.on_ready(shell));
  EXPECT_EQ(shell.page_zooms, std::vector<double>{1.0});
  ASSERT_EQ(shell.created.size(), 1u);
  app.on_zoom(shell, ZoomChange::out);
  app.on_shutdown(shell);
  std::ifstream in(file());
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // One step out from 1.0 is 0.9. Had the damaged 1.5 been taken, the same request would have
  // given 1.25.
  EXPECT_EQ(parse_settings(text), Settings{0.9}) << text;
}

}  // namespace
}  // namespace pelmora
