#include "core/policy/navigation.hpp"

#include <algorithm>

#include "core/policy/outside_handlers.hpp"

namespace pelmora {
namespace {

// Schemes that stay in the window whatever their host: the engine's own pages, script and inline
// addresses, and the application's compiled-in pages.
constexpr std::array<std::string_view, 6> INSIDE_SCHEMES = {"javascript", "about", "asset",
                                                            "data",       "blob",  LOCAL_SCHEME};

// A page on the screen must never make the desktop open or run a file of this computer, so
// file addresses go nowhere at all rather than to the default handler.
bool is_local_file(const Url& url) { return url.scheme == "file"; }

void hand_to_system(Shell& shell, const Url& url, std::string_view window_label) {
  if (!is_local_file(url)) hand_to_desktop(shell, url, std::string(window_label));
}

}  // namespace

bool host_matches(const Url& url, std::string_view domain) {
  if (!url.has_host || url.host.empty()) return false;
  const std::string_view host = url.host;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool opens_outside(const Url& url) {
  if (url.scheme.empty()) return true;
  if (std::ranges::find(INSIDE_SCHEMES, url.scheme) != INSIDE_SCHEMES.end()) return false;
  if (url.scheme == "http" || url.scheme == "https") {
    return std::ranges::any_of(WHATSAPP_DOMAINS,
                               [&](std::string_view d) { return host_matches(url, d); });
  }
  return true;
}

std::optional<std::uint64_t> conversation_id_from_url(const Url& url) {
  if (!url.has_host || url.host != SERVICE_HOST) return std::nullopt;
  std::string_view path = url.path;
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  constexpr std::string_view PREFIX = "admin/conversations/";
  if (!path.starts_with(PREFIX)) return std::nullopt;
  const std::string_view id = path.substr(PREFIX.size());
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  const auto value = parse_decimal_u64(id);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> conversation_id_from_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed ? conversation_id_from_url(*parsed) : std::nullopt;
}

Requester requester_of(const PageOrigins& page_origins) {
  const bool service =
      !page_origins.empty() && std::ranges::all_of(page_origins, [](const std::string& origin) {
        return origin == SERVICE_ORIGIN;
      });
  return service ? Requester::service : Requester::other;
}

NavigationDecision decide_navigation(Shell& shell, const Url& url, Requester requester,
                                     bool user_gesture, std::string_view window_label) {
  if (!opens_outside(url)) return NavigationDecision::allow;
  if (user_gesture || requester == Requester::service) hand_to_system(shell, url, window_label);
  return NavigationDecision::refuse;
}

NewWindowAnswer decide_new_window(Shell& shell, const Url& url, Requester requester,
                                  bool user_gesture, std::string_view window_label) {
  // A page of another site on its own: no window, no pop-up, nothing for the desktop.
  if (!user_gesture && requester != Requester::service) return {};
  if (const auto id = conversation_id_from_url(url)) return {NavigationDecision::refuse, *id};
  if (!opens_outside(url) && std::ranges::any_of(INSIDE_DOMAINS, [&](std::string_view d) {
        return host_matches(url, d);
      })) {
    return {NavigationDecision::allow, std::nullopt};
  }
  if (user_gesture) hand_to_system(shell, url, window_label);
  return {};
}

}  // namespace pelmora
