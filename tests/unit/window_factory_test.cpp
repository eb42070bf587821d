/*
 * Checks how a window's label decides its spec and how that spec reaches the shell. The tests call
 * window_spec for the values alone and create_window for the whole path, then read what FakeShell
 * recorded in created, open and externals. Hooks are called straight from the spec, so navigation
 * answers are checked without an engine. A test that needs a shell makes its own, so no recorded
 * state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/page_script.hpp"
#include "app/window_factory.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

TEST(WindowFactoryTest, KindDecidesSizeLimitsCentringAndPrelude) {
  struct Case {
    const char* label;
    const char* kind;
    double min_width;
    bool centred;
  };
  // The label must equal "main" exactly, case included, to give the main kind. "Main", "main2" and
  // even the empty label fall to conversation, with a minimum width of 420 and no centring.
  const Case cases[] = {
      {"main", "main", 1000, true},         {"conv-42", "conversation", 420, false},
      {"Main", "conversation", 420, false}, {"main2", "conversation", 420, false},
      {"conv", "conversation", 420, false}, {"", "conversation", 420, false},
  };
  testing::FakeShell shell;
  for (const auto& c : cases) {
    const WindowSpec params = window_spec(shell, c.label, "https://x/", "T", 560, 820);
    EXPECT_EQ(params.min_size.width, c.min_width) << c.label;
    EXPECT_EQ(params.min_size.height, 560) << c.label;
    EXPECT_EQ(params.centered, c.centred) << c.label;
    // rfind from position 0 can match only at the start, so the result is 0 when the script begins
    // with the prelude and npos otherwise.
    EXPECT_EQ(params.init_script.rfind("window.__pelWin = \"" + std::string(c.kind) + "\";\n", 0),
              0u)
        << c.label;
  }
}

TEST(WindowFactoryTest, ThePageScriptFollowsThePreludeWithTheServiceHostInPlace) {
  const std::string script = init_script(WindowKind::main);
  const std::string prelude = "window.__pelWin = \"main\";\n";
  ASSERT_EQ(script.rfind(prelude, 0), 0u);
  EXPECT_EQ(script.substr(prelude.size()), PAGE_SCRIPT);
  // Read at run time, after every static initialiser: the script must be all there.
  EXPECT_NE(PAGE_SCRIPT.find("__pelmoraBanner"), std::string_view::npos);
  // The quotes are part of the searched text, so a longer name that merely contains the host does
  // not match.
  EXPECT_NE(PAGE_SCRIPT.find("\"" + std::string(SERVICE_HOST) + "\""), std::string_view::npos);
  EXPECT_EQ(PAGE_SCRIPT.find("@PELMORA"), std::string_view::npos);
}

TEST(WindowFactoryTest, HandsTheShellEverythingUnchanged) {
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

TEST(WindowFactoryTest, EveryWindowAsksTheNavigationRulesAndOnlyConversationsFollowTheTitle) {
  for (const char* label : {"main", "conv-7"}) {
    testing::FakeShell shell;
    const WindowSpec params = window_spec(shell, label, "https://x/", "T", 560, 820);
    ASSERT_TRUE(params.hooks.decide_navigation) << label;
    ASSERT_TRUE(params.hooks.decide_new_window) << label;
    EXPECT_EQ(static_cast<bool>(params.hooks.title_changed), std::string(label) != "main");

    // A raw | is not valid in a URL, yet such an address must still be read and allowed.
    EXPECT_EQ(params.hooks.decide_navigation(std::string(SERVICE_ORIGIN) + "/admin?q=a|b"),
              NavigationDecision::allow);
    EXPECT_EQ(params.hooks.decide_navigation("mailto:rrhh@example.com"),
              NavigationDecision::refuse);
    EXPECT_EQ(params.hooks.decide_new_window("https://example.org/"), NavigationDecision::refuse);
    // What cannot be read loads nowhere and reaches no handler.
    EXPECT_EQ(params.hooks.decide_navigation("no es una dirección"), NavigationDecision::refuse);
    EXPECT_EQ(params.hooks.decide_new_window(""), NavigationDecision::refuse);
    // Refusing does not mean handing over: both addresses that could be read are listed in call
    // order, the unreadable and the empty one are not.
    EXPECT_EQ(shell.externals,
              (std::vector<std::string>{"mailto:rrhh@example.com", "https://example.org/"}));
  }
}

TEST(WindowFactoryTest, ShellFailureIsReturnedAndNothingStays) {
  testing::FakeShell shell;
  ASSERT_TRUE(create_window(shell, "conv-1", "https://h/", "t", 1, 1));
  // The label is already open, so this call returns an error value and open keeps its single
  // entry.
  auto again = create_window(shell, "conv-1", "https://h/", "t", 1, 1);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().message.empty());
  EXPECT_EQ(shell.open.size(), 1u);
}

}  // namespace
}  // namespace pelmora
