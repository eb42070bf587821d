/*
 * Checks what the user is told when an address handed to the desktop does not open. The first test
 * fixes the Spanish text for each pairing of address and outcome. The second follows one link
 * through a window: a hook refuses the navigation, the fake shell records the address and holds
 * the callback, and the test then calls it with an outcome. Because that answer comes later, the
 * test can close the window in between.
 */
#include "core/policy/outside_handlers.hpp"

#include <gtest/gtest.h>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/script_text.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

using testing::FakeShell;

const std::string ORIGIN(SERVICE_ORIGIN);

// EXPECT_TRUE does not stop the test, and GoogleTest's ASSERT macros cannot be used in a function
// that returns a value. An address that fails to parse is therefore reported with its text, and
// the case goes on with an empty Url.
Url parsed(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

TEST(OutsideFailureTextTest, SaysWhatKindOfProgramIsMissing) {
  using enum ExternalOpenOutcome;
  struct Case {
    std::string address;
    ExternalOpenOutcome outcome;
    std::optional<std::string_view> text;
  };
  // The scheme picks the words, whatever its case: MAILTO reads like mailto. An address with no
  // wording of its own gets the general text, so a wa.me link is treated like whatsapp. With
  // opened the result is nullopt, meaning there is nothing to show.
  const Case cases[] = {
      {"mailto:rrhh@example.com", no_handler,
       "No hay ninguna aplicación para abrir direcciones de correo"},
      {"MAILTO:rrhh@example.com", no_handler,
       "No hay ninguna aplicación para abrir direcciones de correo"},
      {"tel:+5215512345678", no_handler, "No hay ninguna aplicación para llamar por teléfono"},
      {"https://wa.me/5215512345678", no_handler,
       "No hay ninguna aplicación para abrir esta dirección"},
      {"whatsapp://send?phone=1", no_handler,
       "No hay ninguna aplicación para abrir esta dirección"},
      {"mailto:rrhh@example.com", failed, "No se pudo abrir la aplicación de correo"},
      {"tel:+5215512345678", failed, "No se pudo abrir la aplicación para llamar por teléfono"},
      {"sms:+5215512345678", failed, "No se pudo abrir la aplicación para esta dirección"},
      {"mailto:rrhh@example.com", opened, std::nullopt},
      {"tel:+5215512345678", opened, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outside_failure_text(parsed(c.address), c.outcome), c.text)
        << c.address << " " << static_cast<int>(c.outcome);
  }
}

std::string toast(std::string_view text) {
  return "eval:window.__pelmoraToast && window.__pelmoraToast(" + js_string(text) + ", 6000)";
}

// A link followed in a window, handed to the desktop, which then says how it went: only a
// failure shows, and in that window alone.
TEST(OutsideFailureTextTest, TheWindowWhereTheLinkWasFollowedSaysSo) {
  using enum ExternalOpenOutcome;
  const PageOrigins service{std::string(SERVICE_ORIGIN)};
  struct Case {
    const char* what;
    std::string address;
    bool new_window;  // asked for as a new window (target=_blank) rather than followed
    ExternalOpenOutcome outcome;
    bool closed_meanwhile;
    // The whole list of requests expected in the conversation window, so a second or unexpected
    // one fails the case too.
    std::vector<std::string> conv_requests;
  };
  const Case cases[] = {
      {"no mail program",
       "mailto:rrhh@example.com",
       false,
       no_handler,
       false,
       {toast("No hay ninguna aplicación para abrir direcciones de correo")}},
      {"no telephone program, from a new-window link",
       "tel:+5215512345678",
       true,
       no_handler,
       false,
       {toast("No hay ninguna aplicación para llamar por teléfono")}},
      {"a program that would not start",
       "mailto:rrhh@example.com",
       true,
       failed,
       false,
       {toast("No se pudo abrir la aplicación de correo")}},
      {"opened", "mailto:rrhh@example.com", false, opened, false, {}},
      {"the window closed before the answer", "tel:+5215512345678", false, no_handler, true, {}},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    ASSERT_TRUE(create_window(shell, "main", ORIGIN + "/admin", "Pelmora", 1000, 700));
    ASSERT_TRUE(create_window(shell, "conv-3", ORIGIN + "/admin/conversations/3", "t", 560, 820));
    const WindowSpec& conv_spec = shell.created.back();
    // Both ways of following a link must end alike: the page view refuses the address, and the
    // desktop gets it exactly once.
    const auto decision = c.new_window
                              ? conv_spec.hooks.decide_new_window({c.address, true, service})
                              : conv_spec.hooks.decide_navigation({c.address, true, service});
    EXPECT_EQ(decision, NavigationDecision::refuse) << c.what;
    ASSERT_EQ(shell.externals, std::vector<std::string>{c.address}) << c.what;
    // Taken before the erase below, because the case with a closed window still reads its requests
    // afterwards.
    auto conv = shell.find("conv-3");
    EXPECT_TRUE(conv->requests.empty()) << c.what << ": nothing before the desktop answers";
    // The conversation was created second, after main, so it is at index 1.
    if (c.closed_meanwhile) shell.open.erase(shell.open.begin() + 1);
    ASSERT_TRUE(shell.external_done[0]) << c.what;
    shell.external_done[0](c.outcome);
    EXPECT_EQ(conv->requests, c.conv_requests) << c.what;
    EXPECT_TRUE(shell.find("main")->requests.empty()) << c.what;
  }
}

}  // namespace
}  // namespace pelmora
