/*
 * Checks how choose_sandbox turns the engine's off switch and the result of a probe into a
 * decision to confine or not, plus a notice for the user when it does not. The probe is passed as
 * a callable, so the tests can see whether it ran as well as what it returned. The first test
 * covers the decision and the wording of the notice; the second covers how a tool's raw output is
 * cleaned before it is quoted there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/policy/plain_text.hpp"
#include "core/policy/sandbox.hpp"

namespace pelmora {
namespace {

using Outcome = SandboxProbe::Outcome;

// Serves both as the tool's output and as text expected in the notice. One case adds a newline to
// the output and still expects the closing quote right after the last word, so trailing line ends
// have to be trimmed.
constexpr std::string_view NAMESPACES_REFUSED =
    "bwrap: Creating new namespace failed: Operation not permitted";

// The path follows from the tool, so a case that names bus_proxy also checks that the notice gives
// that tool's path and not bubblewrap's.
SandboxProbe found(Outcome outcome, SandboxTool tool = SandboxTool::bubblewrap,
                   std::string detail = {}) {
  return {outcome, tool,
          tool == SandboxTool::bubblewrap ? "/usr/bin/bwrap" : "/usr/bin/xdg-dbus-proxy",
          std::move(detail)};
}

TEST(SandboxChoiceTest, ConfinesWhereTheSandboxRunsAndElseSaysWhyNot) {
  struct Case {
    const char* name;
    std::optional<std::string_view> off_setting;
    SandboxProbe probe;
    bool confine;
    // Whether the probe may run at all. With the switch on, the answer is settled without it: that
    // case supplies a probe that would report works, and still expects no confinement and no
    // probing.
    bool probed;
    // Pieces the notice must hold; none means no notice at all.
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"runs", std::nullopt, found(Outcome::works), true, true, {}},
      // The engine reads "0" as not set: the application's call decides.
      {"engine switch at 0", "0", found(Outcome::works), true, true, {}},
      {"engine switch on",
       "1",
       found(Outcome::works),
       false,
       false,
       {"sin aislamiento", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "quítela"}},
      // Empty is set, for the engine.
      {"engine switch empty",
       "",
       found(Outcome::works),
       false,
       false,
       {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}},
      {"switch at 0 but cannot run",
       "0",
       found(Outcome::refused, SandboxTool::bubblewrap, std::string(NAMESPACES_REFUSED)),
       false,
       true,
       {"sin aislamiento", std::string(NAMESPACES_REFUSED)}},
      {"no namespaces",
       std::nullopt,
       found(Outcome::refused, SandboxTool::bubblewrap, std::string(NAMESPACES_REFUSED) + "\n"),
       false,
       true,
       {"sin aislamiento", "/usr/bin/bwrap", "«" + std::string(NAMESPACES_REFUSED) + "»",
        "contenedor", "espacios de nombres de usuario"}},
      {"bubblewrap missing",
       std::nullopt,
       found(Outcome::missing, SandboxTool::bubblewrap, "No such file or directory"),
       false,
       true,
       {"sin aislamiento", "no se puede ejecutar /usr/bin/bwrap", "«No such file or directory»",
        "instale el paquete bubblewrap"}},
      {"bus proxy missing",
       std::nullopt,
       found(Outcome::missing, SandboxTool::bus_proxy, "Permission denied"),
       false,
       true,
       {"no se puede ejecutar /usr/bin/xdg-dbus-proxy", "instale el paquete xdg-dbus-proxy"}},
      // A tool that said nothing: no empty quotes.
      {"refused silently",
       std::nullopt,
       found(Outcome::refused),
       false,
       true,
       {"/usr/bin/bwrap crear el aislamiento;"}},
  };
  for (const auto& c : cases) {
    bool probed = false;
    const auto choice = choose_sandbox(c.off_setting, [&] {
      probed = true;
      return c.probe;
    });
    EXPECT_EQ(choice.confine, c.confine) << c.name;
    EXPECT_EQ(probed, c.probed) << c.name;
    // A notice must exist exactly when the case lists pieces for it, so a sandbox that runs stays
    // silent and each refusal is explained.
    EXPECT_EQ(choice.notice.has_value(), !c.says.empty()) << c.name;
    // An absent notice becomes an empty string, which lets the checks below run for the silent
    // cases too.
    const std::string notice = choice.notice.value_or("");
    for (const auto& piece : c.says) {
      EXPECT_NE(notice.find(piece), std::string::npos) << c.name << ": " << notice;
    }
    EXPECT_EQ(notice.find("«»"), std::string::npos) << c.name << ": " << notice;
  }
}

TEST(SandboxChoiceTest, ShowsWhatTheToolSaidAsOnePlainLine) {
  struct Case {
    const char* name;
    std::string said;
    std::string shown;
  };
  // Each control character turns into one space. The escape byte therefore goes while the "[31m"
  // after it stays as ordinary text, and a byte that is not valid UTF-8 shows as U+FFFD. The
  // literals are split after \x7f and \xff because a hex escape would otherwise take in the letter
  // that follows.
  const Case cases[] = {
      // Its error comes last; blank lines after it do not hide it.
      {"last words", "bwrap: aviso\nbwrap: falló\n\n  \n", "«bwrap: falló»"},
      {"controls",
       "a\tb\rc\x1b[31md\x7f"
       "e",
       "«a b c [31md e»"},
      {"broken bytes",
       "a\xff"
       "b",
       "«a\uFFFDb»"},
      // Cut at a whole character: "ñ" is two bytes and the limit falls inside the 120th.
      {"long",
       "x" +
           [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "ñ";
             return s;
           }(),
       "«x" +
           [] {
             std::string s;
             // The "x" takes one byte and 119 letters take 238, which makes 239. The next letter
             // would fill bytes 240 and 241, so it is dropped whole and the ellipsis marks the
             // cut.
             for (int i = 0; i < 119; ++i) s += "ñ";
             return s;
           }() +
           "…»"},
  };
  for (const auto& c : cases) {
    // A refusal is used throughout because it yields a notice that quotes the tool's output.
    const auto choice = choose_sandbox(
        std::nullopt, [&] { return found(Outcome::refused, SandboxTool::bubblewrap, c.said); });
    ASSERT_TRUE(choice.notice) << c.name;
    EXPECT_NE(choice.notice->find(c.shown), std::string::npos) << c.name << ": " << *choice.notice;
    // Looks at the whole notice, so half a character left by the cut would show up here even if
    // the expected piece were found.
    EXPECT_TRUE(is_well_formed_utf8(*choice.notice)) << c.name;
    EXPECT_EQ(choice.notice->find('\n'), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace pelmora
