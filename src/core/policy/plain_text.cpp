#include "core/policy/plain_text.hpp"

#include <cstdint>

namespace pelmora {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or, for an ill-formed one, the negated
// length of its longest start that could still have become well-formed (at least one byte), so
// that each such piece becomes one U+FFFD. The second byte's range is narrowed after E0, ED, F0
// and F4 so that overlong forms, surrogates and values above U+10FFFF are ill-formed.
int utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= text.size()) return -k;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return length;
}

// The code point of the well-formed sequence at text[i], which is length bytes long.
std::uint32_t code_point(std::string_view text, std::size_t i, int length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (length == 1) return lead;
  std::uint32_t cp = lead & (0x7Fu >> length);
  for (int k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  return cp;
}

constexpr std::string_view FSI = "\u2068";
constexpr std::string_view PDI = "\u2069";

bool opens_isolate(std::uint32_t cp) { return cp >= 0x2066 && cp <= 0x2068; }
bool closes_isolate(std::uint32_t cp) { return cp == 0x2069; }
bool explicit_direction(std::uint32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}
// Bidirectional class B.
bool paragraph_separator(std::uint32_t cp) {
  return cp == 0x0A || cp == 0x0D || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 || cp == 0x2029;
}

// Calls visit(code point, its bytes) for each character of well-formed text; an ill-formed
// piece is visited as U+FFFD.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size();) {
    const int n = utf8_sequence(text, i);
    if (n > 0) {
      visit(code_point(text, i, n), text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      visit(0xFFFDu, REPLACEMENT_CHARACTER);
      i += static_cast<std::size_t>(-n);
    }
  }
}

}  // namespace

std::string well_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_character(bytes, [&](std::uint32_t, std::string_view piece) { out += piece; });
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence(bytes, i);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string plain_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_character(bytes, [&](std::uint32_t cp, std::string_view piece) {
    out += cp == 0 ? REPLACEMENT_CHARACTER : piece;
  });
  return out;
}

bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || explicit_direction(cp);
}

std::u32string code_points(std::string_view bytes) {
  std::u32string out;
  for_each_character(bytes,
                     [&](std::uint32_t cp, std::string_view) { out += static_cast<char32_t>(cp); });
  return out;
}

std::string replace_characters(std::string_view bytes, bool (*replace)(char32_t cp),
                               std::string_view with) {
  std::string out;
  out.reserve(bytes.size());
  for_each_character(
      bytes, [&](std::uint32_t cp, std::string_view piece) { out += replace(cp) ? with : piece; });
  return out;
}

std::string without_cut_half(std::string_view text, std::size_t utf16_limit) {
  std::size_t units = 0;
  for_each_character(text,
                     [&](std::uint32_t cp, std::string_view) { units += cp > 0xFFFF ? 2 : 1; });
  if (units == utf16_limit && text.ends_with(REPLACEMENT_CHARACTER)) {
    text.remove_suffix(REPLACEMENT_CHARACTER.size());
  }
  return std::string(text);
}

bool reorders_around(std::string_view text) {
  bool found = false;
  for_each_character(text, [&](std::uint32_t cp, std::string_view) {
    found = found || explicit_direction(cp) || paragraph_separator(cp);
  });
  return found;
}

std::string isolated(std::string_view text) {
  if (!reorders_around(text)) return std::string(text);
  std::string out(FSI);
  std::size_t open = 0;  // isolates the text opened and has not closed yet
  for_each_character(text, [&](std::uint32_t cp, std::string_view piece) {
    if (paragraph_separator(cp)) {
      out += ' ';
    } else if (closes_isolate(cp)) {
      if (open == 0) return;  // it would close the wrapper
      --open;
      out += piece;
    } else {
      if (opens_isolate(cp)) ++open;
      out += piece;
    }
  });
  for (; open > 0; --open) out += PDI;
  out += PDI;
  return out;
}

}  // namespace pelmora
