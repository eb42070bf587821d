// Addresses, as pages and the engine hand them over: the parser and every rule read from it
// (host match, what opens outside, the conversation address and the conversation a window
// shows), and both decisions, where a navigation goes and where a new window goes. The whole
// input is one address.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/commands/conversations.hpp"
#include "core/commands/notifications.hpp"
#include "core/policy/navigation.hpp"
#include "fake_shell.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pelmora;
using fuzz::require;

// The closing slash is part of the prefix, so cutting the prefix off a path leaves only the id
// segment: "/admin/conversations/12" leaves "12". The inbox path has no such slash and is compared
// separately in check_conversation_shown.
constexpr std::string_view CONVERSATIONS_PREFIX = "/admin/conversations/";

// An enum class variable can hold a value outside its enumerators. Once this holds, a decision
// that is not allow can be read as refuse, as the callers do.
bool is_decision(NavigationDecision d) {
  return d == NavigationDecision::allow || d == NavigationDecision::refuse;
}

// What the reference reading of the text says about the parsed address: the same scheme, host,
// port, user information, path and query.
void check_parts(std::string_view text, const Url& url) {
  // Later checks compare what reaches the desktop with url.text, so they rest on it being the
  // input unchanged.
  require(url.text == text, "the address keeps its text as given");
  const auto parts = fuzz::address_parts(text);
  require(parts.has_value(), "a parsed address has a scheme", text);
  require(url.scheme == parts->scheme, "scheme as written, in lower case", url.scheme);
  require(url.has_host == parts->has_authority, "an authority exactly after \"//\"");
  // Both sides are decoded before comparing, so a difference in escaping alone passes: "/%41" and
  // "/A" count as the same path.
  require(fuzz::unescape(url.path) == fuzz::unescape(parts->path), "path as written", url.path);
  // Presence is compared apart from content, which keeps an empty query distinct from no query at
  // all.
  require(url.query.has_value() == parts->query.has_value(), "a query exactly after \"?\"");
  if (url.query) {
    require(fuzz::unescape(*url.query) == fuzz::unescape(*parts->query), "query as written",
            *url.query);
  }
  // Host, user information and port belong to an authority; without one there is nothing further
  // to compare.
  if (!url.has_host) return;
  require(url.host == parts->host, "host as written, in lower case",
          url.host + " | " + parts->host);
  require(std::ranges::none_of(url.host, [](char c) { return c >= 'A' && c <= 'Z'; }),
          "host in lower case", url.host);
  require(url.has_userinfo == parts->has_userinfo, "user information exactly before \"@\"");
  // A colon with nothing after it counts as no port, so "host:" must parse like "host".
  if (parts->has_port && !parts->port.empty()) {
    require(url.port == fuzz::port_number(parts->port), "port as written", parts->port);
  } else {
    require(!url.port, "no port unless written");
  }
}

// The origin of an address judged as the service's: the service's host, and written out again
// it reads back as the same origin.
void check_service_origin(const Url& url, const fuzz::AddressParts& parts) {
  require(url.has_host && url.host == SERVICE_HOST, "the service's host exactly", url.host);
  std::string origin = url.scheme + "://" + url.host;
  if (url.port) origin += ":" + std::to_string(*url.port);
  const auto again = parse_url(origin);
  require(again.has_value(), "a service origin parses again", origin);
  require(again->scheme == url.scheme && again->host == url.host &&
              again->effective_port() == url.effective_port() && again->has_host,
          "a service origin reads back as itself", origin);
  const auto reference = fuzz::origin_of(parts);
  // A prefix is enough here because the reference origin may go on after the host; the port was
  // already compared in check_parts.
  require(reference.has_value() &&
              reference->starts_with(url.scheme + "://" + std::string(SERVICE_HOST)),
          "the address as written names the service's host", reference.value_or("-"));
}

// Works backwards from the id the application found: the id must be explained by the path as
// written, digit for digit. An address that yields no id ends at the early return, once both
// overloads agree.
void check_conversation_id(std::string_view text, const Url& url, const fuzz::AddressParts& parts) {
  const auto id = conversation_id_from_url(url);
  require(conversation_id_from_url(text) == id, "the same id from text and from parts");
  if (!id) return;
  require(*id != 0, "a conversation id is never 0");
  check_service_origin(url, parts);
  require(url.path.starts_with(CONVERSATIONS_PREFIX), "a conversation path", url.path);
  std::string_view digits = std::string_view(url.path).substr(CONVERSATIONS_PREFIX.size());
  // Compared without decoding, unlike in check_parts, so a conversation path may not differ from
  // the written one even in its escapes.
  require(parts.path == url.path, "the conversation path is as written", parts.path);
  // One leading plus sign is accepted in front of the digits and is not part of the number.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // all_of is true for an empty range, so the emptiness test is what rules out a segment that is
  // missing or just "+".
  require(
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }),
      "the id is the digits of the last segment", url.path);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Comparing as text needs no second number parser, and an id that had wrapped around would show
  // as different digits. For "+007" the sign goes, the zeros are trimmed to "7", and id 7 prints
  // as "7".
  require(std::to_string(*id) == digits, "the id is the number the digits spell", url.path);
  // The address the application makes for it names the same conversation.
  require(conversation_id_from_url(conversation_url(*id)) == id,
          "the conversation address reads back as its id", conversation_url(*id));
}

// The first "conversation" pair of a form query, read by a reference decoder.
std::optional<std::string> first_conversation_value(std::string_view query) {
  // The query is split at "&" before anything is decoded, so an escaped "%26" stays inside its
  // pair. The first matching name wins: "a=1&conversation=7&conversation=9" gives "7".
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      // Plus signs become spaces before unescaping. The other order would also turn an escaped
      // "%2B" into a space.
      std::ranges::replace(name, '+', ' ');
      if (fuzz::unescape(name) == "conversation") {
        // A name without "=" still counts as a pair, with an empty value; nullopt is kept for a
        // query that lacks the name.
        std::string value(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
        std::ranges::replace(value, '+', ' ');
        return fuzz::unescape(value);
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    // The "&" was found inside the query, so end + 1 is at most its size. After a trailing "&" the
    // rest is empty, and the next round returns nullopt.
    query.remove_prefix(end + 1);
  }
}

void check_conversation_shown(std::string_view text, const Url& url) {
  const auto shown = conversation_shown_in(text);
  // An id in the path settles the matter; the query is considered only when the path gives none.
  if (const auto id = conversation_id_from_url(url)) {
    require(shown == id, "a conversation page shows its conversation");
    return;
  }
  if (!shown) return;
  require(url.has_host && url.host == SERVICE_HOST && url.path == "/admin/conversations" &&
              url.query.has_value(),
          "only the service's inbox names a conversation in its query", text);
  const auto value = first_conversation_value(*url.query);
  require(value.has_value(), "the query has a conversation pair", *url.query);
  // A view into value, which outlives it. The value is already form-decoded, so a leading plus
  // here was written "%2B": "conversation=%2B7" spells 7, while "conversation=+7" decodes to a
  // space and a 7 and must not name a conversation.
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  require(
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }),
      "the conversation pair's value is digits", *value);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  require(std::to_string(*shown) == digits, "the id is the number the pair spells", *value);
}

// The comparison is exact, so the scheme must already be in lower case, which check_parts has
// established.
bool inside_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> SCHEMES = {"javascript", "about", "asset",
                                                       "data",       "blob",  "pelmora"};
  return std::ranges::find(SCHEMES, scheme) != SCHEMES.end();
}

// The dot in front of the domain keeps look-alikes out: for "example.com", "a.example.com" matches
// and "notexample.com" does not. An empty host matches nothing.
void check_host_match(const Url& url) {
  const auto check = [&](std::string_view domain) {
    const std::string host = url.host;
    const bool expected = url.has_host && !host.empty() &&
                          (host == domain || host.ends_with("." + std::string(domain)));
    require(host_matches(url, domain) == expected, "the domain or a subdomain of it",
            host + " | " + std::string(domain));
  };
  for (auto d : INSIDE_DOMAINS) check(d);
  for (auto d : WHATSAPP_DOMAINS) check(d);
}

void check_navigation(const Url& url, Requester requester, bool gesture) {
  // The listed domains count only under a web scheme; under another scheme the scheme alone
  // decides.
  const bool whatsapp = (url.scheme == "http" || url.scheme == "https") &&
                        std::ranges::any_of(WHATSAPP_DOMAINS, [&](std::string_view d) {
                          return host_matches(url, d);
                        });
  // An empty scheme is outside, the schemes of inside_scheme are inside, and http or https is
  // inside unless the host is a WhatsApp one. Everything else, such as "mailto" or "file", is
  // outside.
  const bool outside =
      url.scheme.empty() ||
      (!inside_scheme(url.scheme) && (whatsapp || (url.scheme != "http" && url.scheme != "https")));
  require(opens_outside(url) == outside, "inside: the engine's, the app's and web addresses",
          url.text);

  // A new shell for each call, so its records hold the effects of this one decision.
  testing::FakeShell shell;
  const NavigationDecision d = decide_navigation(shell, url, requester, gesture);
  require(is_decision(d), "a navigation decision is allow or refuse");
  // Requester and gesture have no say in the decision itself; they matter only for whether a
  // refused address is handed to the desktop.
  require((d == NavigationDecision::allow) == !outside, "what stays inside loads inside");
  require(shell.posted.empty() && shell.created.empty(), "a navigation opens no window");
  // A "file" address is outside and therefore refused, yet it is not handed over either, whoever
  // asks.
  if (d == NavigationDecision::allow || url.scheme == "file") {
    require(shell.externals.empty(), "nothing inside, and no local file, goes to the desktop",
            url.text);
  } else if (!gesture && requester != Requester::service) {
    require(shell.externals.empty(),
            "another site's page hands nothing to the desktop without the person", url.text);
  } else {
    // Reached with a gesture, or for the service's own page even without one. The address must be
    // handed over exactly once.
    require(shell.externals.size() == 1 && shell.externals[0] == url.text,
            "what opens outside goes to the desktop as given", url.text);
  }
}

// The order of the cases matters: a request from another site without a gesture is refused before
// the address is looked at, then conversation addresses are handled, and only then pop-ups and the
// desktop.
void check_new_window(const Url& url, Requester requester, bool gesture) {
  testing::FakeShell shell;
  const NewWindowAnswer answer = decide_new_window(shell, url, requester, gesture);
  const NavigationDecision d = answer.decision;
  require(is_decision(d), "a new-window decision is allow or refuse");
  require(shell.created.empty() && shell.posted.empty(),
          "no window is made, or queued, while the engine waits");
  if (!gesture && requester != Requester::service) {
    require(d == NavigationDecision::refuse && !answer.conversation && shell.externals.empty(),
            "another site's page opens nothing without the person", url.text);
    return;
  }
  // The engine is told to refuse even though a window will follow: the answer carries the id, and
  // the caller opens the window itself.
  if (const auto id = conversation_id_from_url(url)) {
    require(d == NavigationDecision::refuse && shell.externals.empty() && answer.conversation == id,
            "a conversation address names its conversation");
    // As the engine asks, through a window's hook: the conversation window comes later.
    require(
        create_window(shell, "main", std::string(SERVICE_ORIGIN) + "/admin", "Pelmora", 1360, 880)
            .has_value(),
        "the main window is made");
    // An empty list of origins stands for a page that the service does not vouch for.
    const PageOrigins origins =
        requester == Requester::service ? PageOrigins{std::string(SERVICE_ORIGIN)} : PageOrigins{};
    // auto takes a copy of the hook, so the call does not depend on the record in shell.created
    // staying in place.
    const auto ask = shell.created[0].hooks.decide_new_window;
    // During the call the main window must remain the only one, with one task queued; the second
    // window may appear only once run_posted runs that task.
    require(ask({url.text, gesture, origins}) == NavigationDecision::refuse &&
                shell.created.size() == 1 && shell.posted.size() == 1,
            "a conversation address becomes the conversation window, later");
    shell.run_posted();
    require(shell.created.size() == 2, "one conversation window is made");
    require(shell.created[1].label == conversation_label(*id), "labelled with its id");
    require(conversation_id_from_url(shell.created[1].url) == id,
            "the window shows the conversation asked for", shell.created[1].url);
    return;
  }
  require(!answer.conversation, "only a conversation address names a conversation");
  // Stricter than a navigation: an address that may load inside is still refused as a pop-up
  // unless its host is in INSIDE_DOMAINS.
  if (d == NavigationDecision::allow) {
    require(!opens_outside(url) &&
                std::ranges::any_of(INSIDE_DOMAINS,
                                    [&](std::string_view dom) { return host_matches(url, dom); }),
            "pop-ups only for the listed domains", url.text);
    require(shell.externals.empty(), "an allowed pop-up goes nowhere else");
    return;
  }
  // Without a gesture, only the service's pages get this far. Their navigations may reach the
  // desktop unprompted, but their new windows may not.
  if (!gesture || url.scheme == "file") {
    require(shell.externals.empty(),
            "without the person's gesture, or for a local file, nothing goes to the desktop",
            url.text);
  } else {
    // Whether the address counts as outside is not asked here: an ordinary web address refused as
    // a pop-up goes to the desktop as well.
    require(shell.externals.size() == 1 && shell.externals[0] == url.text,
            "a refused window asked for by the person goes to the desktop", url.text);
  }
}

// The address as the engine writes it, made a URI: only characters a URI allows, the same text
// once decoded, and a second pass changes nothing.
void check_escaping(std::string_view text) {
  const std::string uri = engine_address_as_uri(text);
  require(fuzz::unescape(uri) == fuzz::unescape(text), "escaping keeps the text's meaning", uri);
  require(engine_address_as_uri(uri) == uri, "escaping twice is escaping once", uri);
  // The percent sign is allowed so that existing escapes pass. Spaces, quotes, backslashes and
  // bytes beyond ASCII are absent and so must come out escaped.
  constexpr std::string_view ALLOWED = "-._~!$&'()*+,;=:/?@[]#%";
  require(std::ranges::all_of(uri,
                              [&](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') ||
                                       ALLOWED.find(c) != std::string_view::npos;
                              }),
          "only URI characters", uri);
  // "#" is in the allowed set, so "a#b#c" would pass the check above; the count is what rejects
  // it.
  require(std::ranges::count(uri, '#') <= 1, "at most one fragment mark", uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // Runs before parsing, so text that is no valid address is covered too.
  check_escaping(text);
  const auto url = parse_url(text);
  if (!url) {
    require(!conversation_id_from_url(text) && !conversation_shown_in(text),
            "an address that does not parse names no conversation");
    return 0;
  }
  check_parts(text, *url);
  // check_parts has already required the reference reading to succeed for this text, so it must
  // come before the dereferences of parts below.
  const auto parts = fuzz::address_parts(text);
  check_host_match(*url);
  // host_matches also accepts subdomains; the second comparison narrows this to the service's host
  // itself.
  if (host_matches(*url, SERVICE_HOST) && url->host == SERVICE_HOST) {
    check_service_origin(*url, *parts);
  }
  check_conversation_id(text, *url, *parts);
  check_conversation_shown(text, *url);
  // All four pairings run, since the gesture changes the outcome differently for the service's
  // pages and for others.
  for (const Requester requester : {Requester::service, Requester::other}) {
    for (const bool gesture : {false, true}) {
      check_navigation(*url, requester, gesture);
      check_new_window(*url, requester, gesture);
    }
  }
  // Read as the origin of a document, the text is the service's exactly when it is the
  // service's origin, alone or beside itself.
  const bool service = text == SERVICE_ORIGIN;
  // The match is on the exact text, so even a trailing slash makes it another origin. In the
  // second list one foreign origin beside the service's is enough to lose the service's standing.
  require((requester_of({std::string(text)}) == Requester::service) == service &&
              (requester_of({std::string(SERVICE_ORIGIN), std::string(text)}) ==
               Requester::service) == service,
          "only the service's origin vouches for a page", text);
  return 0;
}
