#include <gtest/gtest.h>

#include <functional>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/base/windows.hpp"
#include "core/policy/navigation.hpp"
#include "fake_shell.hpp"

namespace pelmora {
namespace {

const std::string HOST(SERVICE_HOST);
const std::string ORIGIN(SERVICE_ORIGIN);

TEST(ConversationAddressTest, RecognisesOnlyTheServicesConversationPages) {
  struct Case {
    std::string url;
    std::optional<std::uint64_t> id;
  };
  // A leading plus and leading zeros are accepted, so +42 and 0042 both mean 42, but zero is not
  // an id. The largest value that fits in 64 bits is taken, and one more gives nullopt instead of
  // wrapping round. Scheme, port and user do not matter, while the host must be the service's own
  // without a subdomain. The path is compared as written, so %34%32 is not read as 42.
  const Case cases[] = {
      {ORIGIN + "/admin/conversations/42", 42},
      {ORIGIN + "/admin/conversations/+42", 42},
      {ORIGIN + "/admin/conversations/0042", 42},
      {ORIGIN + "/admin/conversations/42?tab=x#y", 42},
      {"http://" + HOST + "/admin/conversations/42", 42},
      {"https://" + HOST + ":8443/admin/conversations/42", 42},
      {"https://user@" + HOST + "/admin/conversations/42", 42},
      {ORIGIN + "/admin/conversations/18446744073709551615", 18446744073709551615u},
      {ORIGIN + "/admin/conversations/18446744073709551616", std::nullopt},
      {ORIGIN + "/admin/conversations/0", std::nullopt},
      {ORIGIN + "/admin/conversations/000", std::nullopt},
      {ORIGIN + "/admin/conversations/42/", std::nullopt},
      {ORIGIN + "/admin/conversations/42/notas", std::nullopt},
      {ORIGIN + "/admin/conversations/", std::nullopt},
      {ORIGIN + "/admin/conversations/+", std::nullopt},
      {ORIGIN + "/admin/conversations/-42", std::nullopt},
      {ORIGIN + "/admin/conversations/4a", std::nullopt},
      {ORIGIN + "/admin/conversations/%34%32", std::nullopt},
      {ORIGIN + "/admin/conversations", std::nullopt},
      {ORIGIN + "/Admin/conversations/42", std::nullopt},
      {ORIGIN + "//admin/conversations/42", std::nullopt},
      {"https://www." + HOST + "/admin/conversations/42", std::nullopt},
      {"https://" + HOST + ".example/admin/conversations/42", std::nullopt},
      {"https://127.0.0.1/admin/conversations/42", std::nullopt},
      {"mailto:x@" + HOST, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversation_id_from_url(c.url), c.id) << c.url;
  }
}

// Records a failure but returns an empty Url, so the remaining rows of a table still run. The
// fatal ASSERT macros cannot be used here because they need a function that returns void.
Url parsed(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

TEST(HostMatchTest, TheDomainOrAnySubdomainAndNothingElse) {
  struct Case {
    std::string url;
    bool matches;
  };
  // A match needs the whole host or a suffix that begins after a dot: evilstripe.com ends in the
  // right letters but has no dot before them. Capitals match because parse_url lowers the host,
  // and the domain inside a mailto or data address is not a host.
  const Case cases[] = {
      {"https://stripe.com/pay", true},
      {"https://checkout.stripe.com/", true},
      {"https://a.b.c.stripe.com/", true},
      {"https://STRIPE.COM/", true},
      {"http://stripe.com:8443/", true},
      {"https://evilstripe.com/", false},
      {"https://stripe.com.evil.example/", false},
      {"https://stripe.co/", false},
      {"https://stripe.com./", false},  // compared byte for byte, as the host is written
      {"https://xstripe.com/", false},
      {"mailto:pagos@stripe.com", false},
      {"data:text/plain,stripe.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_matches(parsed(c.url), "stripe.com"), c.matches) << c.url;
  // A Url without a host matches no domain.
  EXPECT_FALSE(host_matches(Url{}, "stripe.com"));
}

// What each decision does with an address: where a navigation goes, and what a request for a new
// window becomes.
enum class Nav { inside, outside, nowhere };
// Here allowed leaves the window to the engine, while the other three refuse it: conversation
// posts the making of the application's own window, outside hands the address to the system, and
// nowhere drops it.
enum class Popup { allowed, conversation, outside, nowhere };

struct Outcome {
  NavigationDecision decision;
  std::vector<std::string> handed;
  std::size_t posted;
  // The conversation whose window a request for a new window names.
  std::optional<std::uint64_t> conversation;
};

Outcome decide(const std::function<NewWindowAnswer(Shell&, const Url&)>& rule,
               const std::string& text) {
  testing::FakeShell shell;
  const auto answer = rule(shell, parsed(text));
  return {answer.decision, shell.externals, shell.posted.size(), answer.conversation};
}

// who: the page that asked; user_gesture: the person at the page asked (a click, a key),
// otherwise the page's scripts alone.
Outcome navigate(const std::string& text, Requester who = Requester::service,
                 bool user_gesture = true) {
  return decide(
      [&](Shell& shell, const Url& url) {
        return NewWindowAnswer{decide_navigation(shell, url, who, user_gesture), std::nullopt};
      },
      text);
}
Outcome ask_for_window(const std::string& text, Requester who = Requester::service,
                       bool user_gesture = true) {
  return decide([&](Shell& shell,
                    const Url& url) { return decide_new_window(shell, url, who, user_gesture); },
                text);
}

TEST(RequesterTest, OnlyAPageMadeWholeOfTheServicesDocumentsIsTheService) {
  struct Case {
    PageOrigins origins;
    Requester who;
  };
  const std::string other = "https://127.0.0.1";
  const Case cases[] = {
      {{ORIGIN}, Requester::service},
      {{ORIGIN, ORIGIN, ORIGIN}, Requester::service},
      // The shell could not tell: nothing vouches for the page.
      {{}, Requester::other},
      {{other}, Requester::other},
      // A frame or a pop-up of another site, wherever it stands among the documents.
      {{ORIGIN, other}, Requester::other},
      {{other, ORIGIN}, Requester::other},
      {{ORIGIN, ORIGIN, "https://[::1]"}, Requester::other},
      // A document whose origin the engine keeps from the top document, or an opaque one
      // (a sandboxed frame, inline data).
      {{ORIGIN, ""}, Requester::other},
      {{ORIGIN, "null"}, Requester::other},
      // Near the service but not it: another scheme, port or host, a subdomain, the
      // application's own pages.
      {{"http://" + HOST}, Requester::other},
      {{ORIGIN + ":8443"}, Requester::other},
      {{"https://app." + HOST}, Requester::other},
      {{"https://" + HOST + ".example"}, Requester::other},
      {{ORIGIN + "/"}, Requester::other},
      {{std::string(LOCAL_ORIGIN)}, Requester::other},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& origin : c.origins) shown += "[" + origin + "]";
    EXPECT_EQ(requester_of(c.origins), c.who) << shown;
  }
}

TEST(NavigationPolicyTest, EveryKindOfAddressGoesWhereItBelongs) {
  struct Case {
    std::string url;
    Nav nav;
    Popup popup;
  };
  const std::string conv = ORIGIN + "/admin/conversations/";
  const Case cases[] = {
      // The service itself, and conversation addresses in every accepted spelling.
      {ORIGIN + "/admin", Nav::inside, Popup::allowed},
      {conv + "42", Nav::inside, Popup::conversation},
      {conv + "+42", Nav::inside, Popup::conversation},
      {conv + "0042", Nav::inside, Popup::conversation},
      {conv + "42?desde=enlace#ultimo", Nav::inside, Popup::conversation},
      {"http://" + HOST + "/admin/conversations/42", Nav::inside, Popup::conversation},
      {"https://" + HOST + ":8443/admin/conversations/42", Nav::inside, Popup::conversation},
      // Not conversation addresses: the service's own pop-up rule applies instead.
      {conv + "42/", Nav::inside, Popup::allowed},
      {conv + "42/notas", Nav::inside, Popup::allowed},
      {conv + "0", Nav::inside, Popup::allowed},
      {conv + "abc", Nav::inside, Popup::allowed},
      {"https://app." + HOST + "/admin/conversations/42", Nav::inside, Popup::allowed},
      {"https://a.b." + HOST + "/", Nav::inside, Popup::allowed},
      // Sign-in and payment providers, at any depth; lookalikes are ordinary sites.
      {"https://www.paypal.com/checkout", Nav::inside, Popup::allowed},
      {"https://www.mercadopago.com.mx/pagar", Nav::inside, Popup::allowed},
      {"https://mercadolibre.com/", Nav::inside, Popup::allowed},
      {"https://m.facebook.com/login", Nav::inside, Popup::allowed},
      {"https://auth.meta.com/", Nav::inside, Popup::allowed},
      {"https://js.stripe.com/v3", Nav::inside, Popup::allowed},
      {"https://paypal.com.example.org/", Nav::inside, Popup::outside},
      {"https://notpaypal.com/", Nav::inside, Popup::outside},
      {"https://example.org/noticia", Nav::inside, Popup::outside},
      {"https://127.0.0.1/admin/conversations/42", Nav::inside, Popup::outside},
      {"https://[::1]/", Nav::inside, Popup::outside},
      // WhatsApp's web addresses, at any depth and in any case, always open outside.
      {"https://wa.me/5215512345678", Nav::outside, Popup::outside},
      {"http://WA.ME/5215512345678", Nav::outside, Popup::outside},
      {"https://api.whatsapp.com/send?phone=1", Nav::outside, Popup::outside},
      {"https://web.whatsapp.com/", Nav::outside, Popup::outside},
      {"https://whatsapp.com/", Nav::outside, Popup::outside},
      {"https://notwhatsapp.com/", Nav::inside, Popup::outside},
      {"https://wa.me.example.org/", Nav::inside, Popup::outside},
      // Inside schemes load in place; with no host they match no pop-up domain.
      {"about:blank", Nav::inside, Popup::outside},
      {"data:text/html,<p>hola</p>", Nav::inside, Popup::outside},
      {"blob:" + ORIGIN + "/9b1c", Nav::inside, Popup::outside},
      {"javascript:void(0)", Nav::inside, Popup::outside},
      {"asset://cdn.example/x.png", Nav::inside, Popup::outside},
      {std::string(LOCAL_ORIGIN) + "/index.html", Nav::inside, Popup::outside},
      // Every other scheme belongs to the system.
      {"mailto:rrhh@example.com", Nav::outside, Popup::outside},
      {"tel:+525512345678", Nav::outside, Popup::outside},
      {"whatsapp://send?phone=1", Nav::outside, Popup::outside},
      {"ftp://example.org/cv.pdf", Nav::outside, Popup::outside},
      // Local files go to nobody: a page must not make the desktop open or run one.
      {"file:///etc/hostname", Nav::nowhere, Popup::nowhere},
      {"FILE:///home/ana/cv.pdf", Nav::nowhere, Popup::nowhere},
      {"file://server/share/x.exe", Nav::nowhere, Popup::nowhere},
  };
  const std::vector<std::string> none;
  for (const auto& c : cases) {
    // Who asked and how: the service's pages or another site's, with the person at the page
    // or on their own.
    for (const Requester who : {Requester::service, Requester::other}) {
      for (const bool gesture : {true, false}) {
        SCOPED_TRACE(c.url + (who == Requester::service ? " | the service" : " | another site") +
                     (gesture ? ", asked by the user" : ", on its own"));
        const bool vouched = gesture || who == Requester::service;

        // Every page loads what stays inside; what opens outside reaches the desktop only when
        // the user or the service asked for it.
        const Outcome nav = navigate(c.url, who, gesture);
        EXPECT_EQ(nav.decision,
                  c.nav == Nav::inside ? NavigationDecision::allow : NavigationDecision::refuse);
        EXPECT_EQ(nav.handed,
                  c.nav == Nav::outside && vouched ? std::vector<std::string>{c.url} : none);
        EXPECT_EQ(nav.posted, 0u);

        // A window opens when the user asked for it, or when the service's pages did on their
        // own; only what the user asked for reaches the desktop.
        const Outcome popup = ask_for_window(c.url, who, gesture);
        EXPECT_EQ(popup.decision, c.popup == Popup::allowed && vouched
                                      ? NavigationDecision::allow
                                      : NavigationDecision::refuse);
        EXPECT_EQ(popup.handed,
                  c.popup == Popup::outside && gesture ? std::vector<std::string>{c.url} : none);
        // A conversation is named for its own window, which is made once the engine no
        // longer waits; nothing is made, or queued, by the decision itself.
        EXPECT_EQ(popup.conversation.has_value(), c.popup == Popup::conversation && vouched);
        EXPECT_EQ(popup.posted, 0u);
      }
    }
  }
}

TEST(NavigationPolicyTest, AnAddressWithNoSchemeOpensOutside) {
  // With no scheme to recognise, the rule falls to outside. The two checks below show that
  // parse_url refuses such texts, so this case needs a Url that was built empty.
  EXPECT_TRUE(opens_outside(Url{}));
  EXPECT_FALSE(parse_url(":x"));
  EXPECT_FALSE(parse_url("//" + HOST + "/admin"));
}

// The engine writes some characters unescaped that a strict URI grammar refuses; every rule must
// still read such an address.
TEST(UrlTest, AddressesAsTheEngineWritesThem) {
  struct Case {
    std::string text;
    std::string host;
    std::string path;
    std::optional<std::string> query;
  };
  // Characters that a strict grammar refuses are escaped in the path and query, and a percent sign
  // without two hex digits becomes %25, so 100% reads as 100%25 and %zz as %25zz. A valid escape
  // such as %41 is left as it is. The query ends at the first #, the host is lowered, and an IPv6
  // host keeps its brackets but not its port.
  const Case cases[] = {
      {ORIGIN + "/admin/conversations?q=a|b", HOST, "/admin/conversations", "q=a%7Cb"},
      {ORIGIN + "/admin?x=^{}`", HOST, "/admin", "x=%5E%7B%7D%60"},
      {ORIGIN + "/admin?p=100%&q=%zz", HOST, "/admin", "p=100%25&q=%25zz"},
      {ORIGIN + "/admin?a[]=1#frag|x#y", HOST, "/admin", "a%5B%5D=1"},
      {ORIGIN + "/admin/a|b^c", HOST, "/admin/a%7Cb%5Ec", std::nullopt},
      {"https://[::1]:443/x?y=[1]", "[::1]", "/x", "y=%5B1%5D"},
      {"https://EXAMPLE.org/%41", "example.org", "/%41", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    // Escaping changes the parsed parts alone; the rules that hand an address to the system depend
    // on this copy.
    EXPECT_EQ(url->text, c.text) << "the address is kept as given";
  }
  // An opening bracket that is not closed leaves no host to read, and a text without a scheme is
  // not completed from anywhere.
  EXPECT_EQ(parse_url("https://[::1/x"), std::nullopt);
  EXPECT_EQ(parse_url("relativo/sin/esquema"), std::nullopt);
}

// After an authority a path begins with "/" or is empty. A parser that lets the authority end
// anywhere else reads a host the address does not name: "https://x@host@evil.example/" names
// evil.example to a browser.
TEST(UrlTest, NoPathButAnAbsoluteOneFollowsAnAuthority) {
  // In each of these the authority is followed by something other than a path: a second @, letters
  // stuck to the port, or a second port. The whole address is refused, not cut at the last part
  // that made sense.
  const std::string texts[] = {
      "https://x@" + HOST + "@evil.example/",
      "https://" + HOST + ":8443onversations/42",
      "https://" + HOST + ":1:2/",
      "pelmora://app:80x/index.html",
  };
  for (const auto& text : texts) EXPECT_EQ(parse_url(text), std::nullopt) << text;
  // An empty path is accepted and stays empty; it is not turned into a slash.
  EXPECT_EQ(parse_url("https://" + HOST)->path, "");
  EXPECT_EQ(parse_url("https://" + HOST + "?q")->path, "");
  // A mailto address has no authority, so its path may begin with any text, and the host name
  // after the @ stays part of it.
  EXPECT_EQ(parse_url("mailto:ana@" + HOST)->path, "ana@" + HOST);
}

TEST(UrlTest, EngineWrittenAddressesReachEveryRule) {
  const std::string odd = "?buscar=a|b&x=%zz#c^d";
  EXPECT_EQ(conversation_id_from_url(ORIGIN + "/admin/conversations/42" + odd), 42u);
  EXPECT_TRUE(command_allowed(app_config(), "set_unread", "main", ORIGIN + "/admin" + odd));
  EXPECT_EQ(navigate(ORIGIN + "/admin" + odd).decision, NavigationDecision::allow);
  EXPECT_EQ(ask_for_window(ORIGIN + "/admin/conversations/42" + odd).conversation, 42u);
  const Outcome whatsapp = navigate("https://wa.me/1?text=hola|adiós%");
  EXPECT_EQ(whatsapp.handed, std::vector<std::string>{"https://wa.me/1?text=hola|adiós%"});
}

TEST(UrlTest, DecimalIdsAndFormPairs) {
  // One plus sign is allowed, but a second one, a leading space or an empty text is not a number.
  EXPECT_EQ(parse_decimal_u64("+7"), 7u);
  EXPECT_EQ(parse_decimal_u64("++7"), std::nullopt);
  EXPECT_EQ(parse_decimal_u64(" 7"), std::nullopt);
  EXPECT_EQ(parse_decimal_u64(""), std::nullopt);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between ampersands are skipped, and a name without an equals sign gets an empty
  // value. The split is at the first equals sign, so c=x=y gives x=y, while =z is kept with an
  // empty name.
  EXPECT_EQ(form_pairs("a=1&&b&c=x=y&=z&"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"", "z"}}));
  // Decoding turns %31%32 into 12 and a plus into a space, but leaves a malformed escape as it
  // stands, so no text is lost.
  EXPECT_EQ(form_pairs("conversation=%31%32&n=Ana+Mar%C3%ADa&p=100%&q=%zz"),
            (Pairs{{"conversation", "12"}, {"n", "Ana María"}, {"p", "100%"}, {"q", "%zz"}}));
  EXPECT_TRUE(form_pairs("").empty());
}

}  // namespace
}  // namespace pelmora
