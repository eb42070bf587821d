/*
 * Breaks an absolute address into the parts the application's rules compare, and decodes the
 * escaped text inside it. Parsing first passes the text through an escaping step, so Boost.URL
 * receives characters its grammar accepts, then copies scheme, host, port, path and query into a
 * record of owned strings. Path and query stay encoded there; form_pairs and percent_decode turn
 * such text into plain bytes when asked. Nothing here keeps state between calls, and malformed
 * input to the parsers yields an empty optional.
 */
#include "core/base/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>

namespace pelmora {
namespace {

// ASCII only, whatever the process locale says about other bytes.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that may stand unescaped somewhere in an RFC 3986 URI; "[", "]" and "#" only in
// their own places, which the caller checks.
bool uri_character(unsigned char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  // "%" is not in this set, so engine_address_as_uri decides it by the two characters that follow.
  return std::string_view("-._~!$&'()*+,;=:/?@[]#").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// The span of the authority ("//" after the scheme up to the next "/", "?" or "#"), if any.
std::pair<std::size_t, std::size_t> authority_span(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !is_alpha(static_cast<unsigned char>(text[0]))) {
    return {0, 0};
  }
  if (text.substr(colon + 1, 2) != "//") return {0, 0};
  const std::size_t begin = colon + 3;
  // find_first_of gives npos when nothing ends the authority; min turns that into the end of the
  // text.
  const std::size_t end = std::min(text.find_first_of("/?#", begin), text.size());
  return {begin, end};
}

}  // namespace

std::string engine_address_as_uri(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const auto [authority_begin, authority_end] = authority_span(text);
  std::string out;
  out.reserve(text.size());
  bool in_fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool in_authority = i >= authority_begin && i < authority_end;
    bool keep = uri_character(c);
    if (c == '%') {
      keep = i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    } else if (c == '[' || c == ']') {
      keep = in_authority;
    } else if (c == '#') {
      // The first "#" starts the fragment and stays; a later one becomes "%23".
      keep = !in_fragment;
      in_fragment = true;
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte: "|" (0x7C) becomes "%7C", and a two-byte UTF-8 character becomes two
      // escapes.
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<std::uint16_t> Url::effective_port() const {
  // A written port wins over the scheme's default; a scheme outside these four gives nothing
  // unless the address names a port.
  if (port) return port;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view text) {
  // The parsed view points into uri, so uri has to live until the parts below are copied out.
  const std::string uri = engine_address_as_uri(text);
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;
  // After an authority the path is empty or begins with "/". Boost.URL 1.81 also takes any other
  // path there, ending the authority wherever it stops fitting: it would read "b" as the host of
  // "https://a@b@c/" and a port 80 in "https://h:80x/", where a browser reads neither.
  if (view.has_authority() && !view.encoded_path().empty() &&
      !view.encoded_path().starts_with('/')) {
    return std::nullopt;
  }

  Url url;
  url.text = std::string(text);
  url.scheme = lower(std::string(view.scheme()));
  url.has_host = view.has_authority();
  // A registered name is taken with its escapes decoded and only then lowered, so "EX%41MPLE" and
  // "example" compare equal.
  if (view.host_type() == boost::urls::host_type::name) {
    url.host = lower(std::string(view.host_name()));
  } else {
    url.host = lower(std::string(view.encoded_host_address()));
    if (view.host_type() == boost::urls::host_type::ipv6 ||
        view.host_type() == boost::urls::host_type::ipvfuture) {
      // encoded_host_address leaves the brackets out, so they are put back: "[::1]" stays distinct
      // in form from a name or an IPv4 address.
      url.host = "[" + url.host + "]";
    }
  }
  url.has_userinfo = view.has_userinfo();
  if (view.has_port() && !view.port().empty()) {
    const std::string_view digits = view.port();
    // At most five digits reach the loop, so value stays at or below 99999 and cannot overflow;
    // "65536" passes here and is refused by the range check.
    if (digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path = std::string(view.encoded_path());
  // Keeps "no query" apart from an empty one: "/a" leaves the optional unset, "/a?" sets it to an
  // empty string.
  if (view.has_query()) url.query = std::string(view.encoded_query());
  return url;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches a lone "+" as well as empty input; a second "+" is refused by the digit check in the
  // loop.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a last digit 5 still fits (UINT64_MAX), while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "+" is replaced before decoding, so an escaped "%2B" still comes out as "+".
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  return percent_decode(spaced);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes first so that both lookahead reads stay inside the text.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Together with the loop's own step this passes the whole escape, so decoded bytes are never
      // decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// For example "a=1&&b=x=y&c" gives (a, 1), (b, x=y) and (c, empty). Splitting comes before
// decoding, so an escaped "%26" or "%3D" stays part of its name or value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      // Without "=" eq is npos, so the first substr takes the whole piece as the name.
      pairs.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return pairs;
}

}  // namespace pelmora
