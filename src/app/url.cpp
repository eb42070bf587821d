/*
 * Turns an absolute address into a Url whose parts are owned copies, with scheme and host in lower
 * case so that they compare as plain text, and refuses whatever Boost.URL cannot parse as a URI.
 */
#include "app/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

namespace pelmora {
namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<std::uint16_t> Url::effective_port() const {
  if (port) return port;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;

  Url url;
  url.text = std::string(text);
  url.scheme = lower(std::string(view.scheme()));
  url.has_host = view.has_authority();
  if (view.host_type() == boost::urls::host_type::name) {
    url.host = lower(std::string(view.host_name()));
  } else {
    url.host = lower(std::string(view.encoded_host_address()));
    if (view.host_type() == boost::urls::host_type::ipv6 ||
        view.host_type() == boost::urls::host_type::ipvfuture) {
      // Boost gives the address without brackets, so ::1 is stored as [::1].
      url.host = "[" + url.host + "]";
    }
  }
  url.has_userinfo = view.has_userinfo();
  if (view.has_port() && !view.port().empty()) {
    const std::string_view digits = view.port();
    // At most five digits keep the sum within 99999, so it cannot overflow before the range check;
    // a port of 65536 refuses the whole address.
    if (digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path = std::string(view.encoded_path());
  if (view.has_query()) url.query = std::string(view.encoded_query());
  return url;
}

}  // namespace pelmora
