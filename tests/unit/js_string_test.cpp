#include <gtest/gtest.h>

#include <string>

#include "core/base/windows.hpp"
#include "core/policy/script_text.hpp"

namespace pelmora {
namespace {

TEST(JsStringTest, EscapesExactlyWhatBreaksAStringLiteral) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Lucía", "\"Lucía\""},
      {"say \"hi\"\\\n", R"("say \"hi\"\\\n")"},
      {"a\rb", R"("a\rb")"},
      {"tab\there", R"("tab\u0009here")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x1f", R"("\u001f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      // Left alone: apostrophe, slash, angle brackets, DEL, everything else above U+007F.
      {"it's </script> <b>", "\"it's </script> <b>\""},
      {"\x7f", "\"\x7f\""},
      {"Ñandú 😀 \u00a0\u2027\u202a", "\"Ñandú 😀 \u00a0\u2027\u202a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string(c.text), c.literal) << c.text;
}

TEST(JsStringTest, EachBrokenPieceOfUtf8IsOneReplacementCharacter) {
  // The engine evaluates no script that is not UTF-8, and an overlong form must never pass for
  // the character it spells: C0 A2 is not a quote, E0 80 8A not a line feed, C0 BC not "<".
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"a\x80z", "\"a\uFFFDz\""},                            // a lone continuation byte
      {"z\xe2\x80", "\"z\uFFFD\""},                          // a sequence cut off at the end
      {"\xe2\"x", "\"\uFFFD\\\"x\""},                        // a lead byte before ASCII
      {"\xc0\xa2", "\"\uFFFD\uFFFD\""},                      // an overlong quote
      {"\xe0\x80\x8a", "\"\uFFFD\uFFFD\uFFFD\""},            // an overlong line feed
      {"\xc1\x9c", "\"\uFFFD\uFFFD\""},                      // an overlong backslash
      {"\xc0\xbc/script", "\"\uFFFD\uFFFD/script\""},        // an overlong "<"
      {"\xf0\x82\x80\xa8", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // an overlong U+2028
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},            // an encoded surrogate
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
      {"\xff\xfe", "\"\uFFFD\uFFFD\""},                      // bytes that start nothing
  };
  for (const auto& c : cases) EXPECT_EQ(js_string(c.text), c.literal) << c.literal;
}

}  // namespace
}  // namespace pelmora
