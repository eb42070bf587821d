/*
 * Runs the application object against a fake shell from start to shutdown and looks at which
 * windows it creates, what they are asked to do and what geometry survives to the next run. A run
 * is one FakeShell with one App: on_ready opens the main window, window events and on_shutdown
 * record its geometry, and a second pair on the same config folder plays the next start. The
 * remaining tests cover a second launch and a chosen notification, which bring the existing main
 * window forward and open no other.
 */
#include <gtest/gtest.h>

#include "core/app/startup.hpp"
#include "core/app/window_state.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

using testing::FakeShell;

class StartupTest : public ::testing::Test {
 protected:
  // Set before a test calls on_ready, which uses the folder to find saved geometry and the
  // monitors to place the main window.
  StartupTest() {
    shell.config_dir = dir.path();
    shell.monitors = {SCREEN};
  }
  static constexpr Screen SCREEN{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  testing::TempDir dir;
  FakeShell shell;
  App app;
};

TEST_F(StartupTest, StartStepOpensTheMainWindowOnTheStartPage) {
  ASSERT_TRUE(app.on_ready(shell));
  ASSERT_EQ(shell.created.size(), 1u);
  const WindowSpec& params = shell.created[0];
  EXPECT_EQ(params.label, "main");
  EXPECT_EQ(params.url, start_page_url());
  EXPECT_EQ(params.url, "pelmora://app/index.html");
  EXPECT_EQ(params.title, "Pelmora");
  EXPECT_EQ(params.size.width, 1360);
  EXPECT_EQ(params.size.height, 880);
  ASSERT_TRUE(params.position);
  // Half of what the window leaves free: (1920 - 1360) / 2 = 280 across and (1080 - 880) / 2 = 100
  // down.
  EXPECT_EQ(params.position->x, 280) << "centred on the screen";
  EXPECT_EQ(params.position->y, 100);
  EXPECT_TRUE(shell.find("main")->restored.empty()) << "first start: nothing to restore";
}

TEST_F(StartupTest, AFailedMainWindowIsTheFatalError) {
  // Makes window creation fail with this text, which has to reach the fatal message unchanged
  // after its prefix.
  shell.creation_error = "sin motor web";
  auto started = app.on_ready(shell);
  ASSERT_FALSE(started);
  EXPECT_EQ(fatal_message(started.error()), "no se pudo abrir Pelmora: sin motor web");
}

TEST_F(StartupTest, GeometryOfTheLastRunComesBackAndIsWrittenAtTheEnd) {
  ASSERT_TRUE(app.on_ready(shell));
  auto main = shell.find("main");
  // In order: width, height, x, y, prev_x, prev_y, then flags, of which the first is maximised and
  // the second visible.
  main->current = {1100, 700, 40, 60, 40, 60, false, true, true, false};
  app.on_window_event(shell, *main, WindowEventKind::geometry_changed);
  // Moved without a geometry_changed event, so the close request has to read the geometry again;
  // otherwise 40 would be restored instead of 50.
  main->current.x = 50;
  app.on_window_event(shell, *main, WindowEventKind::close_requested);
  // By shutdown the window is closed and out of the shell's list, so what is written must come
  // from what the earlier events recorded.
  main->closed = true;
  shell.open.clear();
  app.on_shutdown(shell);

  FakeShell next_run;
  next_run.config_dir = dir.path();
  App next;
  ASSERT_TRUE(next.on_ready(next_run));
  const auto& restored = next_run.find("main")->restored;
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].width, 1100);
  EXPECT_EQ(restored[0].x, 50);
  // The place recorded by the first event, which became the previous one when x went to 50.
  EXPECT_EQ(restored[0].prev_x, 40);
}

TEST_F(StartupTest, AGeometrySavedForAnotherScreenComesBackFittedToThisOne) {
  struct Case {
    const char* what;
    WindowGeometry saved;
    std::vector<Screen> screens;
    // Fitting changes size and place only; prev_x, prev_y and the flags come back as saved. A
    // window that still overlaps a screen in part stays put: at x = -300 and 1100 wide, it reaches
    // 800 across.
    WindowGeometry restored;
  };
  // A saved 1360x880 exceeds this 960x540 screen both ways, so it shrinks to 960x540, and the only
  // place where that fits is 0, 0.
  const Screen halved{{0, 0, 960, 540}, {0, 0, 960, 540}};  // the saving screen at scale 2
  // Spans x from -1920 to 0, so a window at -1500 that is 1100 wide ends at -400 and lies wholly
  // on it. Without this monitor it touches no screen and is moved to x = 0, while y = 60 already
  // fits and stays.
  const Screen left{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}};
  // The file keeps the place before the last move as prev_x and prev_y; written once, that is
  // the place itself.
  const Case cases[] = {
      {"as it was",
       {1100, 700, -300, 60, -300, 60, false, true, true, false},
       {SCREEN},
       {1100, 700, -300, 60, -300, 60, false, true, true, false}},
      {"on the left monitor",
       {1100, 700, -1500, 60, -1500, 60, false, true, true, false},
       {SCREEN, left},
       {1100, 700, -1500, 60, -1500, 60, false, true, true, false}},
      {"now at scale 2",
       {1360, 880, 280, 100, 280, 100, false, true, true, false},
       {halved},
       {960, 540, 0, 0, 280, 100, false, true, true, false}},
      {"maximised on a monitor that is gone",
       {1100, 700, -1500, 60, -1500, 60, true, true, true, false},
       {SCREEN},
       {1100, 700, 0, 60, -1500, 60, true, true, true, false}},
  };
  for (const auto& c : cases) {
    // A folder for each case keeps one saved geometry from reaching the next.
    testing::TempDir config;
    WindowStateStore store(window_state_path(config.path()));
    // Writes the file through the store itself, as a previous run would, without needing a shell
    // that has the old screens.
    store.record("main", c.saved);
    ASSERT_TRUE(store.save());
    FakeShell next_run;
    next_run.config_dir = config.path();
    next_run.monitors = c.screens;
    App next;
    ASSERT_TRUE(next.on_ready(next_run));
    const auto& restored = next_run.find("main")->restored;
    ASSERT_EQ(restored.size(), 1u) << c.what;
    EXPECT_EQ(restored[0], c.restored) << c.what;
  }
}

TEST_F(StartupTest, AWindowSavedHiddenStillShows) {
  {
    ASSERT_TRUE(app.on_ready(shell));
    auto main = shell.find("main");
    main->current = {1100, 700, 40, 60, 40, 60, false, false, true, false};
    // No event came before this, so shutdown itself has to record the geometry of a main window
    // that is still open.
    app.on_shutdown(shell);
  }
  FakeShell next_run;
  next_run.config_dir = dir.path();
  App next;
  ASSERT_TRUE(next.on_ready(next_run));
  ASSERT_EQ(next_run.find("main")->restored.size(), 1u);
  // The hidden state is overridden on restoring; otherwise the next start would give the user no
  // window to see.
  EXPECT_TRUE(next_run.find("main")->restored[0].visible);
}

TEST_F(StartupTest, ConversationWindowsAreNeverRecorded) {
  ASSERT_TRUE(app.on_ready(shell));
  auto conv = create_window(shell, "conv-9", "https://h/", "t", 560, 820);
  ASSERT_TRUE(conv);
  shell.find("conv-9")->current = {560, 820, 1, 1, 1, 1, false, true, true, false};
  // The outer dereference opens the result of create_window, the inner one the pointer it holds.
  // The event is ignored for this label, so nothing becomes due for writing.
  app.on_window_event(shell, **conv, WindowEventKind::geometry_changed);
  shell.open.erase(shell.open.begin());  // main closed before it ever moved
  // With main out of the list there is nothing to record, so the absence of the file shows that
  // the conversation window was passed over. Had main stayed open, shutdown would have saved it.
  app.on_shutdown(shell);
  EXPECT_FALSE(std::filesystem::exists(window_state_path(dir.path())));
}

TEST_F(StartupTest, SecondLaunchBringsTheMainWindowForward) {
  ASSERT_TRUE(app.on_ready(shell));
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 560, 820));
  app.on_second_launch(shell);
  // The order counts: the window is restored and made visible before it is asked to take focus.
  EXPECT_EQ(shell.find("main")->requests,
            (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(shell.find("conv-1")->requests.empty());
  EXPECT_EQ(shell.created.size(), 2u) << "never a second main window";
}

TEST_F(StartupTest, SecondLaunchWithoutMainWindowDoesNothing) {
  // on_ready is not called here, so the conversation window is the one creation counted below.
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 560, 820));
  app.on_second_launch(shell);
  EXPECT_TRUE(shell.find("conv-1")->requests.empty());
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(StartupTest, ANotificationChosenBringsOnlyTheMainWindowForwardWithItsToken) {
  struct Case {
    std::optional<std::string> token;
    std::string focus_request;
  };
  // A token travels with the focus request, logged as "focus:" and the token; without one the
  // plain request is made.
  for (const Case& c : {Case{std::nullopt, "focus"}, Case{"tok-42", "focus:tok-42"}}) {
    FakeShell fresh;
    fresh.config_dir = dir.path();
    fresh.monitors = {SCREEN};
    App fresh_app;
    ASSERT_TRUE(fresh_app.on_ready(fresh));
    ASSERT_TRUE(create_window(fresh, "conv-1", "https://h/", "t", 560, 820));
    // NO_NOTICE stands for a choice with no message attached: the window still comes forward.
    fresh_app.on_notification_activated(fresh, NO_NOTICE, c.token);
    EXPECT_EQ(fresh.find("main")->requests,
              (std::vector<std::string>{"unminimize", "show", c.focus_request}))
        << c.token.value_or("(sin token)");
    EXPECT_TRUE(fresh.find("conv-1")->requests.empty());
    EXPECT_EQ(fresh.created.size(), 2u) << "never a second main window";
  }
}

// From the page's call to the user's choice, through the application: the message of the
// notification chosen comes back, not the latest.
TEST_F(StartupTest, TheNotificationChosenBringsBackItsOwnMessage) {
  ASSERT_TRUE(app.on_ready(shell));
  auto main = shell.find("main");
  const std::string page = std::string(SERVICE_ORIGIN) + "/admin/conversations";
  // The command is given the same page address that the window reports, a page of the service.
  main->address = page;
  for (const char* args :
       {R"({"id":12,"name":"Ana","text":"uno"})", R"({"id":15,"name":"Beto","text":"dos"})"}) {
    auto answer = app.on_page_command(shell, *main, page, "notify_message", args);
    ASSERT_TRUE(answer) << answer.error().message;
  }
  // Each command posted one notification, and the tag is what ties a later choice to its message.
  ASSERT_EQ(shell.notification_tags.size(), 2u);
  main->requests.clear();
  // The first tag belongs to Ana's message, though Beto's came after it. The requests were cleared
  // above, so the next check sees just what this call does.
  app.on_notification_activated(shell, shell.notification_tags[0], "tok-1");
  EXPECT_EQ(main->requests, (std::vector<std::string>{"unminimize", "show", "focus:tok-1"}));
  // Activation only brings the window forward; the message is handed to the page once the window
  // reports focus. The id arrives as a string, "12", although the page sent a number.
  app.on_window_event(shell, *main, WindowEventKind::focus_gained);
  EXPECT_EQ(main->requests.back(),
            "eval:window.__pelmoraBanner && window.__pelmoraBanner(\"12\", \"Ana\", \"uno\")");
  // Each of the two messages asked for attention, and gaining focus withdrew it.
  EXPECT_EQ(main->attention, (std::vector<bool>{true, true, false}));
}

TEST_F(StartupTest, ANotificationChosenWithoutMainWindowDoesNothing) {
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 560, 820));
  app.on_notification_activated(shell, NO_NOTICE, "tok-42");
  EXPECT_TRUE(shell.find("conv-1")->requests.empty());
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST_F(StartupTest, BringToFrontGoesOnPastFailures) {
  ASSERT_TRUE(app.on_ready(shell));
  auto main = shell.find("main");
  // Each request is refused but still logged, so finding all three proves that a failed step does
  // not stop the ones after it.
  main->refuse_requests = true;
  bring_to_front(*main);
  EXPECT_EQ(main->requests, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

}  // namespace
}  // namespace pelmora
