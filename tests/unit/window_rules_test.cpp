/*
 * Checks the core's window rules: size and position on the screen, the script put before the page,
 * and the answers given when pages navigate or open windows. Specs come from window_spec, which
 * can fail, and create_window passes them to FakeShell, whose lists show the effects. A
 * conversation asked for by a page takes two steps: the hook refuses and posts a task, then
 * run_posted makes the window. The installed rules are shared by the whole process, so a test that
 * takes them away has to put them back.
 */
#include <gtest/gtest.h>

#include "core/app/window_rules.hpp"
#include "core/base/config.hpp"
#include "core/base/page_script.hpp"
#include "core/base/windows.hpp"
#include "core/policy/pop_ups.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

TEST(WindowRulesTest, KindDecidesSizeLimitsCentringAndPrelude) {
  struct Case {
    const char* label;
    const char* kind;
    double min_width;
    bool centred;
  };
  const Case cases[] = {
      {"main", "main", 1000, true},         {"conv-42", "conversation", 420, false},
      {"Main", "conversation", 420, false}, {"main2", "conversation", 420, false},
      {"conv", "conversation", 420, false}, {"", "conversation", 420, false},
  };
  testing::FakeShell shell;
  // Centring needs a known screen. Without this monitor main would get no position either, and the
  // centred column could not tell the two kinds apart.
  shell.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}};
  for (const auto& c : cases) {
    const WindowSpec params = window_spec(shell, c.label, "https://x/", "T", 560, 820).value();
    EXPECT_EQ(params.min_size.width, c.min_width) << c.label;
    EXPECT_EQ(params.min_size.height, 560) << c.label;
    EXPECT_EQ(params.position.has_value(), c.centred) << c.label;
    EXPECT_EQ(params.init_script.rfind("window.__pelWin = \"" + std::string(c.kind) + "\";\n", 0),
              0u)
        << c.label;
  }
}

TEST(WindowRulesTest, ThePageScriptFollowsThePreludeWithTheServiceHostInPlace) {
  const std::string script = init_script(WindowKind::main);
  const std::string prelude = "window.__pelWin = \"main\";\n";
  ASSERT_EQ(script.rfind(prelude, 0), 0u);
  EXPECT_EQ(script.substr(prelude.size()), PAGE_SCRIPT);
  // Read at run time, after every static initialiser: the script must be all there.
  EXPECT_NE(PAGE_SCRIPT.find("__pelmoraBanner"), std::string_view::npos);
  EXPECT_NE(PAGE_SCRIPT.find("\"" + std::string(SERVICE_HOST) + "\""), std::string_view::npos);
  EXPECT_EQ(PAGE_SCRIPT.find("@PELMORA"), std::string_view::npos);
}

TEST(WindowRulesTest, HandsTheShellEverythingUnchanged) {
  testing::FakeShell shell;
  auto made =
      create_window(shell, "conv-7", "https://h/admin/conversations/7", "Ana · Pelmora", 560, 820);
  ASSERT_TRUE(made);
  ASSERT_EQ(shell.created.size(), 1u);
  const WindowSpec& params = shell.created[0];
  EXPECT_EQ(params.label, "conv-7");
  EXPECT_EQ(params.url, "https://h/admin/conversations/7");
  EXPECT_EQ(params.title, "Ana · Pelmora");
  EXPECT_EQ(params.size.width, 560);
  EXPECT_EQ(params.size.height, 820);
  EXPECT_EQ(params.background.r, 251);
  EXPECT_EQ(params.background.g, 244);
  EXPECT_EQ(params.background.b, 236);
  EXPECT_EQ(params.background.a, 255);
  EXPECT_EQ(params.init_script, init_script(WindowKind::conversation));
}

TEST(WindowRulesTest, EveryWindowAsksTheNavigationRulesAndOnlyConversationsFollowTheTitle) {
  for (const char* label : {"main", "conv-7"}) {
    testing::FakeShell shell;
    const WindowSpec params = window_spec(shell, label, "https://x/", "T", 560, 820).value();
    ASSERT_TRUE(params.hooks.decide_navigation) << label;
    ASSERT_TRUE(params.hooks.decide_new_window) << label;
    EXPECT_EQ(static_cast<bool>(params.hooks.title_changed), std::string(label) != "main");

    // The origins the shell names for the page that asked decide who asked.
    const PageOrigins service{std::string(SERVICE_ORIGIN)};
    const PageOrigins framed{std::string(SERVICE_ORIGIN), "https://127.0.0.1"};
    // A request holds the address, whether the user asked, and the origins of the asking page. The
    // service's own address may load even from the framed page and without the user asking.
    EXPECT_EQ(params.hooks.decide_navigation(
                  {std::string(SERVICE_ORIGIN) + "/admin?q=a|b", false, framed}),
              NavigationDecision::allow);
    EXPECT_EQ(params.hooks.decide_navigation({"mailto:rrhh@example.com", false, service}),
              NavigationDecision::refuse);
    // A page holding a frame of another site hands nothing over on its own, but does when the
    // user asks.
    EXPECT_EQ(params.hooks.decide_navigation({"mailto:oculto@example.com", false, framed}),
              NavigationDecision::refuse);
    // Still refused as a navigation, since the window itself must not load it. That the user asked
    // shows only in externals, where this address appears.
    EXPECT_EQ(params.hooks.decide_navigation({"tel:+5215512345678", true, framed}),
              NavigationDecision::refuse);
    EXPECT_EQ(params.hooks.decide_new_window({"https://example.org/", true, {}}),
              NavigationDecision::refuse);
    // The page's scripts on their own reach no handler.
    EXPECT_EQ(params.hooks.decide_new_window({"https://example.org/sola", false, service}),
              NavigationDecision::refuse);
    // Only the service's pages open windows on their own.
    const std::string conversation = std::string(SERVICE_ORIGIN) + "/admin/conversations/5";
    EXPECT_EQ(params.hooks.decide_new_window({conversation, false, framed}),
              NavigationDecision::refuse);
    // With no origins named the asker counts as unknown, not as the service, so even the service's
    // own address is refused when the user did not ask.
    EXPECT_EQ(params.hooks.decide_new_window({std::string(SERVICE_ORIGIN) + "/x", false, {}}),
              NavigationDecision::refuse);
    // A posted task is the trace of a conversation window to be made later. The refusals so far,
    // the framed page's conversation among them, must have left none.
    EXPECT_TRUE(shell.posted.empty());
    EXPECT_EQ(params.hooks.decide_new_window({std::string(SERVICE_ORIGIN) + "/x", false, service}),
              NavigationDecision::allow);
    // The same asker gets a different answer by address: /x is allowed as a pop-up, while a
    // conversation is refused here because a posted task will make its window.
    EXPECT_EQ(params.hooks.decide_new_window({conversation, false, service}),
              NavigationDecision::refuse);
    EXPECT_EQ(shell.posted.size(), 1u);
    // What cannot be read loads nowhere and reaches no handler.
    EXPECT_EQ(params.hooks.decide_navigation({"no es una dirección", true, service}),
              NavigationDecision::refuse);
    EXPECT_EQ(params.hooks.decide_new_window({"", true, service}), NavigationDecision::refuse);
    // The answer refuse looks the same whether or not an address was handed over, so this list
    // tells them apart. The oculto and sola addresses are missing because nobody asked for them.
    EXPECT_EQ(shell.externals,
              (std::vector<std::string>{"mailto:rrhh@example.com", "tel:+5215512345678",
                                        "https://example.org/"}));

    // Pop-ups the window's pages open are placed by the core's rule.
    ASSERT_TRUE(params.hooks.place_pop_up) << label;
    const PopUpPlacementRequest beside{{}, LogicalRect{10, 20, 800, 700}, std::nullopt, 1};
    // Comparing with place_pop_up itself shows that the hook passes the request on unchanged. The
    // coordinates the rule works out are not checked here.
    EXPECT_EQ(params.hooks.place_pop_up(beside), place_pop_up(beside));
  }
}

TEST(WindowRulesTest, WindowsFitTheScreenTheyAreMadeFor) {
  // The first rectangle is the whole screen and the second the part windows may use. They differ
  // only for with_panel, where the top 27 units are taken and 768 - 27 = 741 remain.
  const Screen full_hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  const Screen halved{{0, 0, 960, 540}, {0, 0, 960, 540}};  // the same screen at scale 2
  const Screen with_panel{{0, 0, 1366, 768}, {0, 27, 1366, 741}};
  const Screen small_second{{1920, 0, 1280, 720}, {1920, 0, 1280, 720}};
  struct Case {
    const char* what;
    const char* label;
    std::vector<Screen> screens;
    std::optional<Screen> main_on;  // conversations: the screen of the open main window
    LogicalSize size;
    LogicalSize min_size;
    // Set for the main window when a screen is known. Conversations leave it empty.
    std::optional<LogicalPoint> position;
  };
  // The asked size is cut to the usable area, then main is centred in it. On full_hd 1360x880
  // fits, giving x = (1920 - 1360) / 2 = 280 and y = (1080 - 880) / 2 = 100. On with_panel the
  // height drops to 741, so x = (1366 - 1360) / 2 = 3 and y = 27. The minimum is cut too: on
  // halved 1000x560 becomes 960x540, since a minimum larger than the screen would undo the fit.
  const Case cases[] = {
      {"main, ordinary screen", "main", {full_hd}, {}, {1360, 880}, {1000, 560}, {{280, 100}}},
      {"main, scale 2", "main", {halved}, {}, {960, 540}, {960, 540}, {{0, 0}}},
      {"main, panel", "main", {with_panel}, {}, {1360, 741}, {1000, 560}, {{3, 27}}},
      {"main, no screen known", "main", {}, {}, {1360, 880}, {1000, 560}, {}},
      {"main, small second monitor",
       "main",
       {full_hd, small_second},
       {},
       {1360, 880},
       {1000, 560},
       {{280, 100}}},
      {"conversation, ordinary screen", "conv-1", {full_hd}, full_hd, {560, 820}, {420, 560}, {}},
      {"conversation, scale 2", "conv-1", {halved}, halved, {560, 540}, {420, 540}, {}},
      {"conversation beside a main window on the small monitor",
       "conv-1",
       {full_hd, small_second},
       small_second,
       {560, 720},
       {420, 560},
       {}},
      {"conversation, main window's screen unknown",
       "conv-1",
       {halved},
       {},
       {560, 540},
       {420, 540},
       {}},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    shell.monitors = c.screens;
    const bool main = std::string_view(c.label) == "main";
    // A conversation is fitted to the screen the main window is on, so that window has to be open
    // first. With small_second the height becomes 720, though the first monitor would have room
    // for 820. If main_on is empty, the size still comes from a known monitor.
    if (!main) {
      ASSERT_TRUE(create_window(shell, "main", "https://h/", "Pelmora", 1360, 880));
      shell.find("main")->on_screen = c.main_on;
    }
    const WindowSpec params =
        window_spec(shell, c.label, "https://h/", "T", main ? 1360 : 560, main ? 880 : 820).value();
    EXPECT_EQ(params.size.width, c.size.width) << c.what;
    EXPECT_EQ(params.size.height, c.size.height) << c.what;
    EXPECT_EQ(params.min_size.width, c.min_size.width) << c.what;
    EXPECT_EQ(params.min_size.height, c.min_size.height) << c.what;
    // Presence is compared first, so a position on one side only fails here. The block below then
    // reads both values only when both exist.
    EXPECT_EQ(params.position.has_value(), c.position.has_value()) << c.what;
    if (params.position && c.position) {
      EXPECT_EQ(params.position->x, c.position->x) << c.what;
      EXPECT_EQ(params.position->y, c.position->y) << c.what;
    }
  }
}

TEST(WindowRulesTest, ShellFailureIsReturnedAndNothingStays) {
  testing::FakeShell shell;
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 1, 1));
  auto again = create_window(shell, "conv-1", "https://h/", "t", 1, 1);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().message.empty());
  EXPECT_EQ(shell.open.size(), 1u);
}

TEST(WindowRulesTest, AConversationAskedForAsAPopUpGetsItsWindowOnlyAfterTheDecision) {
  testing::FakeShell shell;
  const std::string origin(SERVICE_ORIGIN);
  const PageOrigins service{origin};
  ASSERT_TRUE(create_window(shell, "main", origin + "/admin", "Pelmora", 1360, 880));
  // This is a copy of the hook, so the calls below do not depend on where the shell keeps its
  // windows as more are added.
  const auto ask = shell.find("main")->params.hooks.decide_new_window;
  EXPECT_EQ(ask({origin + "/admin/conversations/42", false, service}), NavigationDecision::refuse);
  EXPECT_EQ(shell.open.size(), 1u) << "nothing may be made while the engine waits";
  // Stands for the loop becoming free: the tasks posted by the hook run now, after the decision
  // has been returned.
  shell.run_posted();
  ASSERT_TRUE(shell.find("conv-42"));
  EXPECT_EQ(shell.find("conv-42")->params.title, "Conversación · Pelmora");
  EXPECT_EQ(shell.find("conv-42")->params.url, origin + "/admin/conversations/42");

  // Two requests before the loop is free still make one window; another site's page gets one
  // only when the person at it asked.
  ask({origin + "/admin/conversations/7", true, {}});
  ask({origin + "/admin/conversations/0007", false, service});
  ask({origin + "/admin/conversations/8", false, {}});
  shell.run_posted();
  // The three are main, conv-42 and conv-7. The number in 0007 is read as 7, so both requests lead
  // to the same label and the second adds no window.
  EXPECT_EQ(shell.open.size(), 3u);
  EXPECT_FALSE(shell.find("conv-8"));

  // A window that cannot be made is dropped quietly.
  shell.creation_error = "sin memoria";
  ask({origin + "/admin/conversations/9", true, service});
  // The failure happens inside the posted task, after ask has returned, so no caller is left to
  // receive an error.
  shell.run_posted();
  EXPECT_FALSE(shell.find("conv-9"));
}

TEST(WindowRulesTest, WithoutRulesNoWindowIsMade) {
  testing::FakeShell shell;
  // An empty rule function is installed for the whole process, not for this shell. The checks up
  // to the reinstall use EXPECT, because a failing ASSERT would return early and leave later tests
  // without rules.
  install_window_rules({});
  EXPECT_FALSE(window_spec(shell, "main", "https://h/admin", "Pelmora", 1360, 880));
  EXPECT_FALSE(create_window(shell, "main", "https://h/admin", "Pelmora", 1360, 880));
  EXPECT_TRUE(shell.created.empty()) << "a window without its rules would answer its pages with "
                                        "the engine's defaults";
  install_window_rules(apply_window_rules);
  EXPECT_TRUE(create_window(shell, "main", "https://h/admin", "Pelmora", 1360, 880));
}

}  // namespace
}  // namespace pelmora
