// js_string: the one way native text reaches a script evaluated in a page. Its output must be
// exactly one string literal, JavaScript and JSON alike, that reads back as the input, each
// ill-formed piece of UTF-8 as U+FFFD (never as the character an overlong form spells). The
// whole input is the text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/windows.hpp"
#include "core/policy/script_text.hpp"
#include "fuzz_support.hpp"

namespace {

using pelmora::fuzz::require;

// Reads one literal as js_string may write it, strictly: a double quote, then characters that
// need no escape or one of the escapes below, then a double quote and nothing after it. Nothing
// when the text is anything else.
std::optional<std::string> read_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const auto decoded = pelmora::fuzz::decode_utf8(literal);
  if (decoded.errors != 0) return std::nullopt;  // the script as a whole must be UTF-8
  const std::u32string_view body(decoded.text.data() + 1, decoded.text.size() - 2);
  std::u32string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char32_t c = body[i];
    // Raw, these would end the literal, end the line or (U+2028, U+2029) a line in older engines.
    if (c == U'"' || c < 0x20 || c == 0x2028 || c == 0x2029) return std::nullopt;
    if (c != U'\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case U'n':
        out += U'\n';
        continue;
      case U'r':
        out += U'\r';
        continue;
      case U'"':
        out += U'"';
        continue;
      case U'\\':
        out += U'\\';
        continue;
      case U'u':
        break;
      default:
        return std::nullopt;
    }
    if (i + 4 >= body.size()) return std::nullopt;
    char32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char32_t h = body[++i];
      const int v = h >= U'0' && h <= U'9'   ? static_cast<int>(h - U'0')
                    : h >= U'a' && h <= U'f' ? static_cast<int>(h - U'a' + 10)
                                             : -1;  // lower-case digits only
      if (v < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(v);
    }
    // Only what has no shorter form is escaped this way.
    const bool escapable =
        (unit < 0x20 && unit != U'\n' && unit != U'\r') || unit == 0x2028 || unit == 0x2029;
    if (!escapable) return std::nullopt;
    out += unit;
  }
  return pelmora::fuzz::encode_utf8(out);
}

std::size_t count_script_ends(std::string_view text) {
  const std::string lower = pelmora::fuzz::ascii_lower(text);
  std::size_t n = 0;
  for (auto at = lower.find("</script"); at != std::string::npos;
       at = lower.find("</script", at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmora::fuzz::as_text(data, size);
  const std::string literal = pelmora::js_string(text);
  const std::string expected = pelmora::fuzz::repaired(text);

  const auto read = read_literal(literal);
  require(read.has_value(), "one string literal of well-formed UTF-8 and known escapes", literal);
  require(*read == expected, "the literal reads back as the text, U+FFFD for each broken piece",
          literal);

  // JSON reads it the same way.
  const auto json = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
  require(json.is_string() && json.get<std::string>() == expected, "a JSON string of the text",
          literal);

  require(literal.find("\xE2\x80\xA8") == std::string::npos &&
              literal.find("\xE2\x80\xA9") == std::string::npos,
          "no raw line or paragraph separator", literal);
  // The literal goes into scripts, never into markup, and keeps "<" and "/" as they are: the
  // only end of a script element it may hold is one the text itself spells out. An ill-formed
  // "<" or "/" (an overlong form) never makes one.
  require(count_script_ends(literal) == count_script_ends(expected),
          "no end of a script element that the text does not spell", literal);
  return 0;
}
