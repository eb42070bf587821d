#pragma once

// What the fuzz targets share: stopping on a broken rule, splitting one input into fields, and
// small reference readers of UTF-8, of percent escapes and of an address's parts, written
// independently of the application's own so that the two can be compared.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace pelmora::fuzz {

inline std::string printable(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

// Ends the run: libFuzzer takes the abort for a crash and keeps the input that caused it.
[[noreturn]] inline void broken(const char* rule, std::string_view detail = {}) {
  std::fprintf(stderr, "\n==== broken rule: %s\n", rule);
  if (!detail.empty()) std::fprintf(stderr, "==== %s\n", printable(detail).c_str());
  std::abort();
}

inline void require(bool holds, const char* rule, std::string_view detail = {}) {
  if (!holds) broken(rule, detail);
}

// A folder of this process's own for targets that go through files, removed at exit. In memory
// where the system offers that, so that a target's speed is not the disk's.
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        ::access(shm.c_str(), W_OK) == 0 ? shm : std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / "pelmora-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) broken("a scratch folder", pattern);
    return std::filesystem::path(pattern);
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
             std::error_code ec;
             std::filesystem::remove_all(folder, ec);
           }) == 0;
  }();
  (void)cleanup;
  return folder;
}

// Replaces the whole file at path with text.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  require(static_cast<bool>(out), "the scratch file is written");
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first count - 1 lines of text, then all the rest (which may hold line feeds) as the last
// field; fields that are missing are empty. Seeds stay readable: one field a line.
inline std::vector<std::string_view> fields(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      out.push_back(text);
      text = {};
      continue;
    }
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  out.push_back(text);
  return out;
}

// The WHATWG UTF-8 decoder: every ill-formed piece (a byte that starts nothing, or the longest
// start of a sequence that could still have become well-formed) is one U+FFFD.
struct Decoded {
  std::u32string text;
  std::size_t errors = 0;
};

inline Decoded decode_utf8(std::string_view bytes) {
  Decoded out;
  std::uint32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.text += static_cast<char32_t>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0Fu;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07u;
      } else {
        out.text += U'\uFFFD';
        ++out.errors;
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The piece so far is one error; this byte is read again as a start.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.text += U'\uFFFD';
      ++out.errors;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    if (++seen == needed) {
      out.text += static_cast<char32_t>(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    out.text += U'\uFFFD';
    ++out.errors;
  }
  return out;
}

inline void append_utf8(std::string& out, char32_t cp) {
  const auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

inline std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

inline bool well_formed(std::string_view bytes) { return decode_utf8(bytes).errors == 0; }

// bytes with every ill-formed piece as U+FFFD.
inline std::string repaired(std::string_view bytes) { return encode_utf8(decode_utf8(bytes).text); }

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become their byte; anything else stays.
inline std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An address cut into parts by RFC 3986's delimiters alone, read from the text as given: the
// scheme before the first ":", an authority after "//" up to the first "/", "?" or "#", user
// information up to its last "@", the host (brackets kept) and the port after it.
struct AddressParts {
  std::string scheme;  // lower case
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;  // lower case (ASCII), percent escapes of a name decoded
  bool has_port = false;
  std::string port;  // as written, possibly empty
  std::string path;  // as written
  std::optional<std::string> query;
};

inline std::optional<AddressParts> address_parts(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool fits =
        alpha(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!fits) return std::nullopt;
  }
  AddressParts parts;
  parts.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    parts.has_authority = true;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
      parts.host = ascii_lower(host);
    } else {
      host = authority.substr(0, authority.find(':'));
      parts.host = ascii_lower(unescape(host));
    }
    std::string_view after = authority.substr(host.size());
    if (after.starts_with(':')) {
      parts.has_port = true;
      parts.port = std::string(after.substr(1));
    }
  }
  parts.path = std::string(rest);
  return parts;
}

// The port a port text names, when it is one to five digits up to 65535.
inline std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The origin of the parts as a browser writes it: scheme, host, and the port unless it is the
// scheme's default. None without an authority or with a port that is not a number.
inline std::optional<std::string> origin_of(const AddressParts& parts) {
  if (!parts.has_authority) return std::nullopt;
  std::string origin = parts.scheme + "://" + parts.host;
  if (parts.has_port && !parts.port.empty()) {
    const auto port = port_number(parts.port);
    if (!port) return std::nullopt;
    const bool default_port =
        (parts.scheme == "https" && *port == 443) || (parts.scheme == "http" && *port == 80);
    if (!default_port) origin += ":" + std::to_string(*port);
  }
  return origin;
}

}  // namespace pelmora::fuzz
