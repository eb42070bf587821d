/*
 * Checks the rule that decides whether a print dialog may open, first as a table of calls to
 * decide_print and then through the hook that window_spec puts on a window. A request carries
 * three flags and the origins of the pages involved, and the answer depends on all of them
 * together. The second test keeps the rule wired to both kinds of window, since a correct rule
 * that no window asks would pass the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/printing.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

const std::string SERVICE(SERVICE_ORIGIN);

struct PrintCase {
  const char* name;
  // The flags are, in order: the person asked for printing, there was a click or key to go with
  // the page's request, and a dialog is already showing. The third refuses whatever the others
  // say.
  PrintRequest request;
  bool shown;
};

// Who may open the print dialog, and when: the person always, the service's pages on their own,
// every other page only once for each click or key of the person.
TEST(PrintingTest, WhoOpensTheDialog) {
  const PageOrigins service{SERVICE};
  const PageOrigins other{"https://127.0.0.1"};
  // One foreign origin in the list is enough to lose the service's right to print on its own: with
  // all flags false the answer is no, and setting the second flag turns it into yes.
  const PageOrigins framed{SERVICE, "https://127.0.0.1"};
  const PageOrigins service_with_other_pop_up{SERVICE, SERVICE, "https://paypal.com"};
  // An empty list must not pass as "all origins are the service's"; such a page is treated like a
  // foreign one.
  const PageOrigins unknown{};
  const PageOrigins opaque{SERVICE, ""};
  const PrintCase cases[] = {
      {"person's key, service", {true, false, false, service}, true},
      {"person's key, other site without input", {true, false, false, other}, true},
      {"person's key, unknown page", {true, false, false, unknown}, true},
      {"person's key while a dialog shows", {true, true, true, service}, false},
      {"service page on its own", {false, false, false, service}, true},
      {"service page while a dialog shows", {false, true, true, service}, false},
      {"other site on its own", {false, false, false, other}, false},
      {"other site after a click", {false, true, false, other}, true},
      {"other site after a click while a dialog shows", {false, true, true, other}, false},
      {"service page holding another site's frame, on its own",
       {false, false, false, framed},
       false},
      {"service page holding another site's frame, after a click",
       {false, true, false, framed},
       true},
      {"service page with another site's pop-up open",
       {false, false, false, service_with_other_pop_up},
       false},
      {"sandboxed frame of no origin, on its own", {false, false, false, opaque}, false},
      {"page not yet known (a pop-up's), on its own", {false, false, false, unknown}, false},
      {"page not yet known (a pop-up's), after a key", {false, true, false, unknown}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_print(c.request), c.shown) << c.name;
}

TEST(PrintingTest, EveryWindowAsksThePrintRule) {
  testing::FakeShell shell;
  for (const char* label : {"main", "conv-7"}) {
    const WindowSpec made =
        window_spec(shell, label, SERVICE + "/admin", "Pelmora", 1360, 880).value();
    // Stops here if the hook is unset, since the next lines call it. The two calls differ in
    // origin alone, so a hook that gives one fixed answer fails one of them.
    ASSERT_TRUE(made.hooks.decide_print) << label;
    EXPECT_FALSE(made.hooks.decide_print({false, false, false, {"https://127.0.0.1"}})) << label;
    EXPECT_TRUE(made.hooks.decide_print({false, false, false, {SERVICE}})) << label;
  }
}

}  // namespace
}  // namespace pelmora
