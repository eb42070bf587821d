/*
 * Checks how unread counts become badges, how conversation titles are trimmed, and where a
 * conversation's window opens and what it is then asked to do. Pure functions are compared with
 * tables of cases, while the window code runs against a FakeShell that keeps the specification of
 * the windows it creates and the requests they receive, in order. Many results start from the
 * window labelled "main": it carries the badge, shows the inbox and is the origin of the cascade,
 * so its position and scale are set before a conversation is opened.
 */
#include <gtest/gtest.h>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/badge.hpp"
#include "core/commands/conversations.hpp"
#include "core/policy/placement.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

using testing::FakeShell;

TEST(BadgeTest, CountToBadge) {
  EXPECT_EQ(badge_for(0), std::nullopt);
  // The largest 32-bit count must stay 4294967295 and not turn negative, so the comparison is made
  // in 64 bits. Large counts are not capped either: 150 stays 150.
  for (std::uint32_t count : {1u, 99u, 100u, 150u, 4294967295u}) {
    EXPECT_EQ(badge_for(count), static_cast<std::int64_t>(count));
  }
}

TEST(BadgeTest, SetThroughTheMainWindowOnly) {
  FakeShell shell;
  set_unread(shell, 4);  // no main window: nothing, and no failure
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 1, 1));
  set_unread(shell, 4);
  EXPECT_TRUE(shell.find("conv-1")->badges.empty());
  ASSERT_TRUE(create_window(shell, "main", "https://h/", "t", 1, 1));
  set_unread(shell, 4);
  set_unread(shell, 0);
  // Of the four calls, two leave a trace: 4 sets the badge, and 0 clears it with nullopt instead
  // of showing a zero. The count given while there was no main window is not kept and applied
  // later.
  EXPECT_EQ(shell.find("main")->badges,
            (std::vector<std::optional<std::int64_t>>{4, std::nullopt}));
}

TEST(ConversationTitleTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(conversation_title(std::nullopt), "Conversación · Pelmora");
  EXPECT_EQ(conversation_title(""), "Conversación · Pelmora");
  // Blank covers more than ASCII: the no-break, ideographic and thin spaces also count, so a name
  // made of them falls back to the same title as an absent or empty one.
  EXPECT_EQ(conversation_title(" \t\u00a0\u3000\u2009\n"), "Conversación · Pelmora");
  EXPECT_EQ(conversation_title("\u00a0 Ana  Ruiz\u3000"), "Ana  Ruiz · Pelmora");
  EXPECT_EQ(trim_white_space("\u200bAna\u200b"), "\u200bAna\u200b") << "not White_Space";
}

TEST(CascadeTest, OffsetsFromTheMainWindow) {
  struct Case {
    PhysicalPoint main;
    double scale;
    std::size_t open;
    PhysicalPoint expected;
  };
  // The offset is 28 per open window plus 80 across or 40 down, times the scale, added to the main
  // window's position. With two windows open at scale 1.25, x is (2 * 28 + 80) * 1.25 = 170 and y
  // is (2 * 28 + 40) * 1.25 = 120. The scale of 1e12 must stop at the largest 32-bit integer
  // instead of overflowing.
  const Case cases[] = {
      {{100, 50}, 1.0, 1, {208, 118}},
      {{200, 100}, 2.0, 1, {416, 236}},
      {{0, 0}, 1.0, 3, {164, 124}},
      {{0, 0}, 1.5, 1, {162, 102}},
      {{0, 0}, 1.25, 2, {170, 120}},
      {{-50, -20}, 1.0, 1, {58, 48}},
      {{0, 0}, 1e12, 1, {2147483647, 2147483647}},
  };
  for (const auto& c : cases) {
    const auto p = cascade_position(c.main, c.scale, c.open);
    EXPECT_EQ(p.x, c.expected.x) << c.open << " @" << c.scale;
    EXPECT_EQ(p.y, c.expected.y) << c.open << " @" << c.scale;
  }
}

class OpenConversationTest : public ::testing::Test {
 protected:
  OpenConversationTest() {
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(create_window(shell, "main", "https://h/admin", "Pelmora", 1360, 880));
    main = shell.find("main");
    main->position = {100, 50};
  }
  FakeShell shell;
  // Shared ownership keeps the main window readable after a test takes it out of the shell's list.
  std::shared_ptr<testing::FakeWindow> main;
};

TEST_F(OpenConversationTest, CreatesOneWindowPerConversationCascaded) {
  ASSERT_TRUE(open_conversation(shell, 42, std::string(" Ana ")));
  auto conv = shell.find("conv-42");
  ASSERT_TRUE(conv);
  const WindowSpec& params = shell.created.back();
  EXPECT_EQ(params.url, std::string(SERVICE_ORIGIN) + "/admin/conversations/42");
  EXPECT_EQ(params.title, "Ana · Pelmora");
  EXPECT_EQ(params.size.width, 560);
  EXPECT_EQ(params.size.height, 820);
  EXPECT_EQ(conv->position.x, 208);
  EXPECT_EQ(conv->position.y, 118);
  EXPECT_EQ(conv->requests, (std::vector<std::string>{"move", "unminimize", "show", "focus"}));

  conv->requests.clear();
  ASSERT_TRUE(open_conversation(shell, 42, std::string("Otro")));
  EXPECT_EQ(shell.created.size(), 2u) << "the second request only brings it forward";
  // No "move" this time, so a window the user has placed elsewhere stays there, and no title
  // request for "Otro".
  EXPECT_EQ(conv->requests, (std::vector<std::string>{"unminimize", "show", "focus"}));

  ASSERT_TRUE(open_conversation(shell, 7, std::nullopt));
  // The main window and conv-42 are open by now, so the step of 28 counts twice: 100 + 56 + 80 =
  // 236.
  EXPECT_EQ(shell.find("conv-7")->position.x, 100 + 2 * 28 + 80);
  EXPECT_EQ(shell.created.back().title, "Conversación · Pelmora");
}

TEST_F(OpenConversationTest, IdZeroSendsTheMainWindowToTheInbox) {
  ASSERT_TRUE(open_conversation(shell, 0, std::string("x")));
  EXPECT_EQ(main->requests, (std::vector<std::string>{
                                "load:" + std::string(SERVICE_ORIGIN) + "/admin/conversations",
                                "unminimize", "show", "focus"}));
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(OpenConversationTest, WithoutTheMainWindowOrItsPlace) {
  main->scale_unknown = true;
  ASSERT_TRUE(open_conversation(shell, 5, std::nullopt));
  EXPECT_EQ(shell.find("conv-5")->position.x, 208) << "scale 1.0 when unknown";

  main->position_unknown = true;
  ASSERT_TRUE(open_conversation(shell, 6, std::nullopt));
  EXPECT_EQ(std::ranges::count(shell.find("conv-6")->requests, "move"), 0);

  // The fixture created the main window first, so the first entry is the main one. With it gone,
  // id 0 has no inbox to show, yet the call still succeeds.
  shell.open.erase(shell.open.begin());
  EXPECT_TRUE(open_conversation(shell, 0, std::nullopt));
  ASSERT_TRUE(open_conversation(shell, 9, std::nullopt));
  EXPECT_EQ(std::ranges::count(shell.find("conv-9")->requests, "move"), 0);
}

TEST(ConversationPlacementTest, TheCascadeStopsAtTheEdgeOfTheMainWindowsWorkArea) {
  const Screen full_hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  const Screen halved{{0, 0, 960, 540}, {0, 0, 960, 540}};  // the same screen at scale 2
  const Screen left{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}};
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    Screen main_on;
    PhysicalPoint main_at;
    double scale;
    std::size_t open;  // windows open before, the main one included
    PhysicalPoint expected;
    double height;  // the new window's inner height
  };
  // Positions are physical pixels, while sizes and the screens' rectangles are logical. With five
  // windows open the cascade asks for y = 100 + 5 * 28 + 40 = 280, but a height of 820 on a screen
  // of 1080 allows 260 at most. At scale 2 the height is first cut to the 540 available, which
  // fills the screen and leaves 0 as the only y.
  const Case cases[] = {
      {"room enough", {full_hd}, full_hd, {280, 100}, 1.0, 1, {388, 168}, 820},
      {"five open: the bottom edge stops it",
       {full_hd},
       full_hd,
       {280, 100},
       1.0,
       5,
       {500, 260},
       820},
      {"main window at the right edge", {full_hd}, full_hd, {1800, 100}, 1.0, 1, {1360, 168}, 820},
      {"main window on the left monitor",
       {full_hd, left},
       left,
       {-1800, 100},
       1.0,
       1,
       {-1692, 168},
       820},
      {"scale 2: fitted, and no lower than the top",
       {halved},
       halved,
       {0, 0},
       2.0,
       1,
       {216, 0},
       540},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.monitors = c.screens;
    ASSERT_TRUE(create_window(shell, "main", "https://h/admin", "Pelmora", 1360, 880));
    auto main = shell.find("main");
    main->position = c.main_at;
    main->scale = c.scale;
    main->on_screen = c.main_on;
    // Starts at 1 because the main window is already one of the open ones: open = 5 adds conv-901
    // to conv-904.
    for (std::size_t i = 1; i < c.open; ++i) {
      ASSERT_TRUE(
          create_window(shell, "conv-" + std::to_string(900 + i), "https://h/", "t", 560, 820));
    }
    ASSERT_TRUE(open_conversation(shell, 42, std::nullopt));
    EXPECT_EQ(shell.created.back().size.height, c.height) << c.what;
    const auto conv = shell.find("conv-42");
    EXPECT_EQ(conv->position.x, c.expected.x) << c.what;
    EXPECT_EQ(conv->position.y, c.expected.y) << c.what;
  }
}

TEST_F(OpenConversationTest, FactoryFailureIsReturned) {
  shell.creation_error = "no";
  auto opened = open_conversation(shell, 3, std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "no");
}

TEST(PageTitleTest, ConversationWindowsFollowTheirPage) {
  FakeShell shell;
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 1, 1));
  ASSERT_TRUE(create_window(shell, "main", "https://h/", "t", 1, 1));
  EXPECT_FALSE(shell.created[1].hooks.title_changed) << "the main window keeps its title";
  auto& hook = shell.created[0].hooks.title_changed;
  ASSERT_TRUE(hook);
  auto conv = shell.find("conv-1");
  hook(*conv, "  \u00a0");
  // A title from the page is trimmed and used as it is, without the " · Pelmora" that
  // conversation_title adds to a name. The blank title before it falls back to the default.
  hook(*conv, "\tAna Ruiz · Conversación\n");
  EXPECT_EQ(conv->requests, (std::vector<std::string>{"title:Conversación · Pelmora",
                                                      "title:Ana Ruiz · Conversación"}));
}

}  // namespace
}  // namespace pelmora
