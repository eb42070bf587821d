#include <gtest/gtest.h>

#include <string>

#include "app/window_factory.hpp"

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

TEST(JsStringTest, PassesBrokenUtf8ThroughByteForByte) {
  // A lone continuation byte, a cut-off sequence at the end, and a lead byte followed by ASCII.
  const std::string text = "a\x80z\xe2\x80";
  EXPECT_EQ(js_string(text), "\"" + text + "\"");
  EXPECT_EQ(js_string("\xe2\"x"), "\"\xe2\\\"x\"");
}

}  // namespace
}  // namespace pelmora
