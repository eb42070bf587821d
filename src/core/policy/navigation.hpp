#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// WhatsApp's short-link domain, then its main domain: their web addresses open outside.
inline constexpr std::array<std::string_view, 2> WHATSAPP_DOMAINS = {"wa.me", "whatsapp.com"};

// The only sites a page may open pop-up windows for: the service, then the sign-in and payment
// providers its pages hand over to.
inline constexpr std::array<std::string_view, 8> INSIDE_DOMAINS = {
    SERVICE_HOST,      "facebook.com",       "meta.com",         "stripe.com",
    "mercadopago.com", "mercadopago.com.mx", "mercadolibre.com", "paypal.com"};

// The host is the domain or any subdomain of it at any depth; byte for byte, no host no match.
bool host_matches(const Url& url, std::string_view domain);

// Whether the address belongs to the system's default handler rather than to a window.
bool opens_outside(const Url& url);

// The id of a conversation address of the service (host exactly the service host, path exactly
// /admin/conversations/<id> with a non-zero id); nothing for every other address. Scheme, port,
// user information, query and fragment play no part.
std::optional<std::uint64_t> conversation_id_from_url(const Url& url);
std::optional<std::uint64_t> conversation_id_from_url(std::string_view url);

// Who made a request, as the page that made it can be told apart.
enum class Requester {
  // Every document of the page (and of the pop-ups it opened) is one of the service's own: its
  // origin is exactly SERVICE_ORIGIN.
  service,
  // Any document of another site, of no site (an opaque origin) or of the application's own
  // pages, or a page the shell could not tell.
  other,
};

// The service only when the shell named the page's documents and each is of SERVICE_ORIGIN.
Requester requester_of(const PageOrigins& page_origins);

// Before every navigation of a window's page or one of its frames. Answers at once: what stays
// inside loads; an address that opens outside is refused and handed to the default handler
// without waiting for it, when the person at the page asked for it (user_gesture) or the
// service's own pages did; otherwise, and always for a local file, which nothing the window
// shows may open on the desktop, it goes nowhere. A page of another site, or a frame of one, so
// hands nothing to the desktop on its own. When the desktop has no program for what was handed
// over, the window labelled window_label says so.
NavigationDecision decide_navigation(Shell& shell, const Url& url, Requester requester,
                                     bool user_gesture, std::string_view window_label = {});

// The answer to a page's request for a new window, and the conversation whose own window is to
// be made once the engine no longer waits for the answer (never while it waits: the window would
// be made inside the engine's call).
struct NewWindowAnswer {
  NavigationDecision decision = NavigationDecision::refuse;
  std::optional<std::uint64_t> conversation;
};

// When a page asks for a new window. A conversation address is refused as a pop-up and names the
// conversation, whose window the application makes instead; pop-ups open only for the listed
// domains; everything else goes to the default handler (local files to nobody) and is denied.
// Without a user gesture only the service's own pages open windows, and nothing reaches the
// default handler: a page must not open the browser or start another program of this computer
// on its own, and a page of another site must not open windows that take the focus or keep the
// application running. Everything else is then denied and goes nowhere. As for
// decide_navigation, window_label names the window told of an address the desktop cannot take.
NewWindowAnswer decide_new_window(Shell& shell, const Url& url, Requester requester,
                                  bool user_gesture, std::string_view window_label = {});

}  // namespace pelmora
