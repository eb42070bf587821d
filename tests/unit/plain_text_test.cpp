// The text rules every path that shows a page's or the service's text goes through: broken
// UTF-8 and NULs repaired, and direction controls kept inside the foreign text they belong to.

#include "core/policy/plain_text.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

const std::string R = "\uFFFD";
const std::string FSI = "\u2068";
const std::string PDI = "\u2069";
const std::string RLO = "\u202E";
const std::string RLI = "\u2067";
const std::string LRE = "\u202A";
const std::string PDF = "\u202C";

// GLib's own reading, as a check independent of ours: well-formed UTF-8 without a NUL.
bool glib_accepts(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

TEST(PlainTextTest, BrokenUtf8BecomesReplacementCharactersAndNeverTheCharacterItSpells) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"Lucía 😀 €", "Lucía 😀 €"},
      {"<b>&amp;</b>", "<b>&amp;</b>"},
      // NUL, which a C string would end at, and every way of spelling it.
      {std::string("Ana\0Ruiz", 8), "Ana" + R + "Ruiz"},
      {std::string("\0", 1), R},
      {"\xC0\x80", R + R},
      {"\xE0\x80\x80", R + R + R},
      // Overlong forms of "/", ".": the character never comes out.
      {"a\xC0\xAF"
       "b",
       "a" + R + R + "b"},
      {"\xE0\x80\xAF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      {"\xC1\xAE\xC1\xAE", R + R + R + R},
      // Encoded surrogates, lone or paired, and values above U+10FFFF.
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xFF\xFE", R + R},
      // A lone continuation byte, a lead byte before ASCII, a sequence cut off at the end: each
      // broken piece is one replacement.
      {"a\x80z", "a" + R + "z"},
      {"\xE2\x28\xA1", R + "(" + R},
      {"fin\xE2\x82", "fin" + R},
      {"fin\xF0\x9F\x98", "fin" + R},
      {"\xF0\x9F\x98\x80\xF0\x9F", "😀" + R},
      // The largest and smallest of each length stay.
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string repaired = plain_text(c.bytes);
    EXPECT_EQ(repaired, c.text);
    EXPECT_TRUE(glib_accepts(repaired));
    EXPECT_EQ(repaired.find('\0'), std::string::npos);
    EXPECT_EQ(plain_text(repaired), repaired) << "repairing twice changes nothing";
    // Well-formed UTF-8 may hold a NUL; only plain text has none.
    EXPECT_TRUE(is_well_formed_utf8(well_formed_utf8(c.bytes)));
    EXPECT_EQ(is_well_formed_utf8(c.bytes), well_formed_utf8(c.bytes) == c.bytes);
  }
}

TEST(WithoutCutHalfTest, OnlyAReplacementThatEndsATextCutToTheLimitGoes) {
  const std::string SMILE = "\U0001F600";  // two UTF-16 units
  std::string smiles;
  for (int i = 0; i < 4; ++i) smiles += SMILE;
  struct Case {
    std::string text;
    std::size_t limit;
    std::string whole;
  };
  const Case cases[] = {
      // 1 + 2 x 4 + 1 = 10 units: the last one is the half of a character the cut left.
      {"a" + smiles + R, 10, "a" + smiles},
      {"ab" + smiles, 10, "ab" + smiles},
      // Shorter than the limit: nothing was cut, and a replacement is the text's own.
      {"a" + smiles + R, 11, "a" + smiles + R},
      {"a" + R, 10, "a" + R},
      {R, 1, ""},
      {"", 0, ""},
      {"abc", 3, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_cut_half(c.text, c.limit), c.whole);
  }
}

TEST(IsolatedTest, DirectionControlsActInsideTheForeignTextOnly) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // Nothing that could reorder the application's text: left as it is, right-to-left
      // letters and marks included.
      {"", ""},
      {"Mariana López", "Mariana López"},
      {"<b>Ana</b> &amp;", "<b>Ana</b> &amp;"},
      {"שלום", "שלום"},
      {"a\u200Fb\u200E\u061C", "a\u200Fb\u200E\u061C"},
      // An override or embedding left open would run to the end of the line.
      {RLO + "fdp.exe", FSI + RLO + "fdp.exe" + PDI},
      {LRE + "a" + PDF + RLO + "b", FSI + LRE + "a" + PDF + RLO + "b" + PDI},
      // An isolate it opens is closed before the wrapper's end, or the wrapper's end would
      // close it instead and leave the wrapper open.
      {RLI + "abc", FSI + RLI + "abc" + PDI + PDI},
      {RLI + "a" + PDI + RLI + RLI, FSI + RLI + "a" + PDI + RLI + RLI + PDI + PDI + PDI},
      // A closer of nothing of its own would close the wrapper early.
      {PDI + RLO + "evil", FSI + RLO + "evil" + PDI},
      {"a" + PDI + PDI, FSI + "a" + PDI},
      // A paragraph separator would end the wrapper too.
      {"a\n" + RLO + "b", FSI + "a " + RLO + "b" + PDI},
      {"a\r\n\u2029\xC2\x85\x1c"
       "b",
       FSI + "a     b" + PDI},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isolated(c.text), c.shown);
    EXPECT_EQ(reorders_around(c.text), c.shown != c.text);
  }
}

}  // namespace
}  // namespace pelmora
