/*
 * Drives the poll scheduler on a fake shell, moving time with shell.advance instead of sleeping,
 * and counts how often the check script reaches a window. The tests open windows through
 * create_window, change the address a window reports, and then either call poll_once directly or
 * let the scheduler's timer come due. Counts are read from the window's request log and add up
 * over a test, so later expectations build on earlier ones. The last test reaches the same
 * scheduler through App::on_ready.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/poll_scheduler.hpp"
#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

using namespace std::chrono_literals;

const std::string HOST(SERVICE_HOST);
const std::string ORIGIN(SERVICE_ORIGIN);
// The fake window logs a script as "eval:" plus its text. The entry is matched whole, so other
// scripts and requests in the log do not count as checks.
const std::string CHECK = "eval:" + std::string(POLL_SCRIPT);

std::size_t checks(const testing::FakeWindow& window) {
  return static_cast<std::size_t>(std::ranges::count(window.requests, CHECK));
}

class PollSchedulerTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
  // window returned is the one the shell holds, so an address set on it by a test is what the
  // scheduler reads next.
  std::shared_ptr<testing::FakeWindow> open(const std::string& label, const std::string& url) {
    EXPECT_TRUE(create_window(shell, label, url, "t", 800, 600));
    return shell.find(label);
  }
  testing::FakeShell shell;
};

TEST_F(PollSchedulerTest, FirstAfterFiveSecondsThenEveryTwentyAfterTheLastEnds) {
  auto main = open("main", ORIGIN + "/admin");
  // Starting arms one timer and asks nothing yet; the pairs of advances below stop one millisecond
  // short of a due time and then step onto it.
  start_poll_scheduler(shell);
  EXPECT_EQ(shell.timers.size(), 1u);
  shell.advance(4999ms);
  EXPECT_EQ(checks(*main), 0u);
  shell.advance(1ms);
  EXPECT_EQ(checks(*main), 1u) << "5 s after start";
  shell.advance(19999ms);
  EXPECT_EQ(checks(*main), 1u);
  shell.advance(1ms);
  EXPECT_EQ(checks(*main), 2u) << "25 s after start";
  // One long step crosses two due times, 45 s and 65 s, so the total goes from 2 to 4: the timer
  // armed by the first of them also fires within the same advance.
  shell.advance(40s);
  EXPECT_EQ(checks(*main), 4u) << "45 and 65 s after start";
  // One timer at a time: nothing else is waiting to wake the application.
  EXPECT_EQ(shell.timers.size(), 1u);
}

TEST_F(PollSchedulerTest, OnlyTheMainWindowOnAPageOfTheServiceHostItselfIsAsked) {
  struct Case {
    std::string address;
    bool asked;
  };
  // The host has to match whole, while scheme, port, path and query are free: port 8443 over http
  // is asked, but a subdomain, a longer name or a trailing dot is another host.
  const Case cases[] = {
      {ORIGIN + "/admin", true},
      {ORIGIN + "/admin/conversations?conversation=3&buscar=a|b", true},
      {ORIGIN + "/login?next=%2Fadmin", true},
      {"http://" + HOST + ":8443/cualquier/ruta", true},
      {"https://" + HOST + "/", true},
      {start_page_url(), false},
      {"https://app." + HOST + "/admin", false},
      {"https://" + HOST + ".example.org/admin", false},
      {"https://" + HOST + "./admin", false},
      {"https://www.paypal.com/checkout", false},
      {"https://127.0.0.1/admin", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A new shell for each address starts the count at zero, so the expected value is simply 1 or
    // 0.
    testing::FakeShell each;
    ASSERT_TRUE(create_window(each, "main", "https://x/", "t", 800, 600));
    auto main = each.find("main");
    // The window was created on another URL; the poll has to go by the address the window reports
    // now, not the one it was opened with.
    main->address = c.address;
    poll_once(each);
    EXPECT_EQ(checks(*main), c.asked ? 1u : 0u) << c.address;
  }
}

TEST_F(PollSchedulerTest, ConversationWindowsAreNeverAskedAndFailuresSkipOnlyTheirCycle) {
  // This window is on a page of the service, so its label alone keeps it from being asked.
  auto conv = open("conv-5", ORIGIN + "/admin/conversations");
  start_poll_scheduler(shell);
  shell.advance(5s);
  EXPECT_EQ(checks(*conv), 0u) << "no main window: nothing to ask";

  auto main = open("main", start_page_url());
  shell.advance(20s);
  EXPECT_EQ(checks(*main), 0u) << "the start page cannot check";

  main->address = ORIGIN + "/admin";
  main->refuse_requests = true;  // the script cannot be queued
  shell.advance(20s);
  // The fake logs a request even when it refuses it, so the failed attempt counts here and the
  // next success makes two.
  EXPECT_EQ(checks(*main), 1u);
  main->refuse_requests = false;
  shell.advance(20s);
  EXPECT_EQ(checks(*main), 2u) << "the next cycle comes all the same";

  main->closed = true;  // its address can no longer be read
  shell.advance(20s);
  EXPECT_EQ(checks(*main), 2u);
  shell.open.erase(std::ranges::find(shell.open, main));
  // Sixty seconds cover three cycles, each without a main window; the timer has to be armed again
  // after each of them.
  shell.advance(60s);
  EXPECT_EQ(checks(*conv), 0u) << "the main window is gone for good";
  EXPECT_EQ(shell.timers.size(), 1u) << "and the scheduler still runs";
}

TEST_F(PollSchedulerTest, StartsWithTheApplicationOnceTheMainWindowExists) {
  App app;
  ASSERT_TRUE(app.on_ready(shell));
  ASSERT_EQ(shell.timers.size(), 1u);
  auto main = shell.find("main");
  main->address = ORIGIN + "/admin";
  shell.advance(5s);
  EXPECT_EQ(checks(*main), 1u);
}

}  // namespace
}  // namespace pelmora
