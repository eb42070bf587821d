#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora {

// An absolute address split into the parts the application's rules look at. Scheme and host
// name are lower case, as the web engine normalises them; an IPv6 host keeps its brackets.
struct Url {
  std::string scheme;
  std::string host;
  bool has_host = false;
  bool has_userinfo = false;
  std::optional<std::uint16_t> port;  // none when absent or written empty ("host:")
  std::string path;                   // raw, still percent-encoded
  std::optional<std::string> query;   // raw, without the "?"
  std::string text;                   // the address as given

  // The port a request to this address really goes to (the scheme's default when none is given).
  std::optional<std::uint16_t> effective_port() const;
};

// Parses an absolute address as the web engine writes it; nothing for relative references or
// malformed text. The engine leaves characters unescaped that a strict URI grammar forbids ("|",
// "^", "{", "}", "`", "[" and "]" outside the host, a second "#", a "%" without two hex digits):
// those are escaped first, so every rule sees such an address parsed and never refuses it for
// its spelling. The path and query keep that escaped form; `text` keeps the address as given.
std::optional<Url> parse_url(std::string_view text);

// The address with every character that RFC 3986 does not allow where it stands
// percent-encoded, and nothing else changed.
std::string engine_address_as_uri(std::string_view text);

// An unsigned 64-bit decimal: an optional leading "+", then one or more digits and nothing else;
// nothing on any other character or on overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Every "%" followed by two hexadecimal digits (either case) replaced by the byte they give;
// every other byte, a "%" without two digits after it too, kept as it is.
std::string percent_decode(std::string_view text);

// The pairs of a form-encoded query in order: split at "&", empty pieces skipped, each piece
// split at its first "=", percent escapes and "+" (a space) decoded in both halves.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace pelmora
