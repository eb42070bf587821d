/*
 * Checks what a window does when the process behind its page ends: load the page again, or show an
 * error page once the reloads run out. The tests build up from the budget alone, through the
 * decision that spends it, to the hooks of real window specs. Time is passed in or advanced by
 * hand, so the sixty second limits are tested without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/page_recovery.hpp"
#include "fake_shell.hpp"

namespace pelmora {

// GoogleTest finds this through the namespace of PageRecovery, so it stays outside the unnamed
// namespace. The action's value is the index into the names, which must therefore keep the order
// of the enumerators and cover all of them.
void PrintTo(const PageRecovery& answer, std::ostream* out) {
  static constexpr const char* ACTIONS[] = {"nothing", "reload", "load"};
  *out << ACTIONS[static_cast<int>(answer.action)] << " " << answer.url;
}

namespace {

using namespace std::chrono_literals;
using Action = PageRecovery::Action;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::chrono::steady_clock::time_point T0{};

TEST(ReloadBudgetTest, AtMostThreeReloadsWithinAnySixtySeconds) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> at;  // one reload asked for at each time
    std::vector<bool> allowed;
  };
  // The window slides with each request. In the second case the reloads at 0, 1 and 2 s are
  // granted and those at 3 and 4 s refused; at 60 s the first has left and the refusals took no
  // place, so one more is granted. In the third, 61 s is refused because 10, 20 and 60 s still
  // count.
  const Case cases[] = {
      {"three at once, the fourth not", {0s, 0s, 0s, 0s}, {true, true, true, false}},
      {"refusals do not count", {0s, 1s, 2s, 3s, 4s, 60s}, {true, true, true, false, false, true}},
      {"the oldest leaves after sixty seconds, not before",
       {0s, 10s, 20s, 59999ms, 60s, 61s},
       {true, true, true, false, true, false}},
      {"spread out, every one",
       {0s, 30s, 60s, 90s, 120s, 150s},
       {true, true, true, true, true, true}},
      {"a burst after a quiet minute",
       {0s, 1s, 2s, 200s, 200s, 200s, 200s},
       {true, true, true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    ReloadBudget budget;
    std::vector<bool> allowed;
    // Asking and spending are one call: a granted request is recorded at once and weighs on the
    // ones after it, so the times must go in ascending order.
    for (const auto at : c.at) allowed.push_back(budget.spend(T0 + at));
    EXPECT_EQ(allowed, c.allowed) << c.what;
  }
}

TEST(PageRecoveryTest, ReloadsWhatTheWindowShowedThenShowsWhatHappened) {
  const std::string page = ORIGIN + "/admin";
  const std::string crashing = ORIGIN + "/test/to-file";
  const std::string crashed_page = error_page_address(ErrorPageKind::page_crashed, crashing);
  const std::string earlier_error = error_page_address(ErrorPageKind::no_connection, crashing);
  struct Case {
    const char* what;
    int spent;  // reloads already made just now
    // In order: the address shown, empty before a first load has finished; the address being
    // loaded, empty if there is none; and whether the page shown may be asked for again, which is
    // false for the answer to a form.
    PageProcessEnd end;
    PageRecovery answer;
  };
  // Within the budget, the page shown wins over the one being loaded. Past it, the error page
  // names the address being loaded, or the one shown if that is empty. An error page is never
  // wrapped in another: if it is already on show it is reloaded, and if it was being loaded it is
  // loaded again as it is.
  const Case cases[] = {
      {"a page it showed", 0, {page, page, true}, {Action::reload, {}}},
      {"ended while loading another page: the one shown comes back",
       0,
       {page, crashing, true},
       {Action::reload, {}}},
      {"ended on its first load: that load again", 0, {"", crashing}, {Action::load, crashing}},
      {"never asked for a page", 0, {"", ""}, {}},
      {"the third reload", 2, {page, page, true}, {Action::reload, {}}},
      {"past the budget: what happened, for the page it was loading",
       3,
       {page, crashing, true},
       {Action::load, crashed_page}},
      {"past the budget on its first load", 3, {"", crashing}, {Action::load, crashed_page}},
      {"past the budget, no active address: the page shown",
       3,
       {crashing, "", true},
       {Action::load, crashed_page}},
      {"past the budget, trying again from that very page: it comes back as it was",
       3,
       {crashed_page, crashing, true},
       {Action::reload, {}}},
      {"the error page itself, past the budget",
       3,
       {earlier_error, earlier_error, true},
       {Action::reload, {}}},
      {"the error page itself, loading",
       3,
       {page, earlier_error, true},
       {Action::load, earlier_error}},
  };
  for (const auto& c : cases) {
    ReloadBudget budget;
    // Spends at the same instant as the decision below, so none of these reloads has expired by
    // then. The assertion also keeps a case from claiming more reloads than the budget grants.
    for (int i = 0; i < c.spent; ++i) ASSERT_TRUE(budget.spend(T0));
    EXPECT_EQ(decide_page_recovery(budget, T0, c.end), c.answer) << c.what;
  }
}

// Reloading the answer to a POST could send the form twice, so the window shows an error page with
// its own wording instead, even when reloads remain.
TEST(PageRecoveryTest, APageThatAnsweredAFormIsNeverAskedForAgainByItself) {
  const std::string page = ORIGIN + "/admin/conversations/7";
  const std::string sent = ORIGIN + "/admin/conversations/7/mensajes";  // answered a POST
  const std::string next = ORIGIN + "/admin";
  const auto form_crashed = [](const std::string& address) {
    return error_page_address(ErrorPageKind::form_page_crashed, address);
  };
  const std::string said_so = form_crashed(sent);  // the cases below only view it
  struct Case {
    const char* what;
    int spent;  // reloads already made just now
    PageProcessEnd end;
    PageRecovery answer;
    int left;  // reloads the budget still allows afterwards
  };
  // The last number shows what costs a reload. Going to the form's error page is free and leaves
  // 3, and so is reloading that page when it is already shown. Reloading a page asked for with
  // GET, or repeating a first load, takes one and leaves 2.
  const Case cases[] = {
      {"the answer to a form", 0, {sent, sent, false}, {Action::load, form_crashed(sent)}, 3},
      {"the answer to a form, while going elsewhere: the page it was going to",
       0,
       {sent, next, false},
       {Action::load, form_crashed(next)},
       3},
      {"the answer to a form, no active address",
       1,
       {sent, "", false},
       {Action::load, form_crashed(sent)},
       2},
      {"past the budget too: the words for the form",
       3,
       {sent, sent, false},
       {Action::load, form_crashed(sent)},
       0},
      {"a page asked for with GET, ended while sending a form: the page comes back",
       0,
       {page, sent, true},
       {Action::reload, {}},
       2},
      {"its first load, with no entry to tell of: that load again",
       0,
       {"", next, false},
       {Action::load, next},
       2},
      {"trying again from that very page, which says so again",
       0,
       {said_so, said_so, false},
       {Action::reload, {}},
       3},
  };
  for (const auto& c : cases) {
    ReloadBudget budget;
    for (int i = 0; i < c.spent; ++i) ASSERT_TRUE(budget.spend(T0));
    EXPECT_EQ(decide_page_recovery(budget, T0, c.end), c.answer) << c.what;
    // Counts what remains by spending it all. The instant is still T0, so nothing expires
    // meanwhile and the loop ends at the first refusal.
    int left = 0;
    while (budget.spend(T0)) ++left;
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST(PageRecoveryTest, EveryWindowHasItsOwnBudgetOnTheShellsClock) {
  testing::FakeShell shell;
  const std::string page = ORIGIN + "/admin";
  const PageProcessEnd end{page, page, true};
  const WindowSpec main = window_spec(shell, "main", page, "Pelmora", 1360, 880).value();
  const WindowSpec conversation = window_spec(shell, "conv-7", page, "Ana", 560, 820).value();
  ASSERT_TRUE(main.hooks.page_process_ended);
  ASSERT_TRUE(conversation.hooks.page_process_ended);
  ASSERT_TRUE(main.hooks.load_failed);

  const PageRecovery reload{Action::reload, {}};
  const PageRecovery crashed{Action::load, error_page_address(ErrorPageKind::page_crashed, page)};
  std::vector<PageRecovery> answers;
  // The process ends at 0, 1, 2 and 3 s, so the fourth answer is the error page. The last advance
  // leaves the clock at 4 s, and 56 s more make the sixty.
  for (int i = 0; i < 4; ++i) {
    answers.push_back(main.hooks.page_process_ended(end));
    shell.advance(1s);
  }
  EXPECT_EQ(answers, (std::vector{reload, reload, reload, crashed}));
  EXPECT_EQ(conversation.hooks.page_process_ended(end), reload) << "another window's budget";
  shell.advance(56s);  // sixty seconds after the first reload
  EXPECT_EQ(main.hooks.page_process_ended(end), reload);

  // By now main's budget is full again, with reloads at 1, 2 and 60 s. A failed load still gets
  // its own error page, as it does not draw on that budget.
  EXPECT_EQ(main.hooks.load_failed({page, LoadFailureCause::no_connection, false, ""}),
            (PageInstead{error_page_address(ErrorPageKind::no_connection, page), false}));
}

}  // namespace
}  // namespace pelmora
