/*
 * Checks the functions that turn an address or a proposed name into a name a file can have:
 * decoding it, shortening it, numbering it, and rewriting it in plain characters. They are pure,
 * so each test is a table of inputs and results, followed by properties such as length and valid
 * UTF-8. The shortening tests reserve room in advance for the longest number and for the part
 * file's suffix, so a name that fits also fits when it is numbered later.
 */
#include "core/policy/download_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/base/url.hpp"

namespace pelmora {
namespace {

const std::string FILES = "https://localhost/files/";

TEST(FileNameFromUrlTest, DecodesTheLastSegmentIntoANameThatStaysInItsFolder) {
  struct Case {
    std::string url;
    std::string name;
  };
  // Escapes are decoded before the name is cleaned, so an escaped slash, backslash or NUL becomes
  // "_" and cannot lead out of the folder. Incomplete escapes such as "%4" stay as text, and bytes
  // that are not UTF-8 become U+FFFD one by one: the three bytes of %ED%A0%80 give three of them.
  // A leading dot is dropped, and when nothing is left the name is "descarga".
  const Case cases[] = {
      {FILES + "informe.pdf", "informe.pdf"},
      {FILES + "mi%20cv.pdf", "mi cv.pdf"},
      {FILES + "a%2Fb.txt", "a_b.txt"},
      {FILES + "a%2fb.txt", "a_b.txt"},
      {FILES + "a%5Cb.txt", "a_b.txt"},
      {FILES + "a\\b.txt", "a_b.txt"},
      {FILES + "100%.txt", "100%.txt"},
      {FILES + "%zz", "%zz"},
      {FILES + "%4", "%4"},
      {FILES + "%E9t%E9.txt", "\uFFFDt\uFFFD.txt"},
      {FILES + "%C3%A9t%c3%a9.txt", "\u00E9t\u00E9.txt"},
      {FILES + "%F0%9F%98%80.txt", "\U0001F600.txt"},
      {FILES + "%ED%A0%80.txt", "\uFFFD\uFFFD\uFFFD.txt"},  // a surrogate is not UTF-8
      {FILES + "datos.tar.gz", "datos.tar.gz"},
      {FILES + ".env", "env"},
      {FILES + "LEEME", "LEEME"},
      {FILES + "informe.", "informe."},
      {FILES + "a%00b.txt", "a_b.txt"},
      {FILES + "%00", "_"},
      {FILES + "%2E", "descarga"},
      {FILES + "%2E%2E", "descarga"},
      {FILES + "%2e%2e", "descarga"},
      {FILES + "...", "descarga"},
      {FILES + "informe.pdf?nombre=otro.pdf#x", "informe.pdf"},
      {FILES, "descarga"},
      {"https://localhost", "descarga"},
      {"https://localhost/", "descarga"},
      {"data:text/plain,hola", "descarga"},
      {"https://localhost/a/b/c/ultimo", "ultimo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url);
    const std::string name = file_name_from_url(*url);
    EXPECT_EQ(name, c.name);
    // Checked apart from the expected names, so a new row in the table cannot let a separator or a
    // NUL through.
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
  }
}

// Finds a character cut in half: the first byte gives the length, and the bytes after it must have
// the form 10xxxxxx. A lone 0xC3, the first half of "é", asks for two bytes and runs past the end,
// so the text is refused.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Has to come before the loop, which reads up to length - 1 bytes ahead.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(FitDownloadNameTest, LongNamesLoseTheEndOfTheirStemAndKeepTheirExtension) {
  // Eleven bytes, which with the six of " (999)" put the budget 17 below the limit on a name.
  const std::string suffix = ".wkdownload";
  // The largest name that still fits with " (999)" and the part file's suffix.
  const std::size_t budget = MAX_FILE_NAME_BYTES - std::string(" (999)").size() - suffix.size();
  const std::string accented = "\u00e9";  // two bytes
  struct Case {
    std::string name;
    std::string fitted;
  };
  // Sizes are in bytes. Of 300 letters and ".pdf", budget - 4 letters stay, since the extension
  // takes four.
  const Case cases[] = {
      {"informe.pdf", "informe.pdf"},
      {std::string(budget, 'a'), std::string(budget, 'a')},
      {std::string(budget + 1, 'a'), std::string(budget, 'a')},
      {std::string(300, 'a') + ".pdf", std::string(budget - 4, 'a') + ".pdf"},
      // Never half a character: 117 of them fill 234 bytes, and a 118th would not fit.
      {[&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += accented;
         return s + ".pdf";
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 117; ++i) s += accented;
         return s + ".pdf";
       }()},
      // An extension too long to leave a stem is cut like the rest of the name.
      {"a." + std::string(300, 'x'), "a." + std::string(budget - 2, 'x')},
      {"." + std::string(300, 'x'), "." + std::string(budget - 1, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string fitted = fit_download_name(c.name, suffix);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(fitted.size(), budget);
    EXPECT_TRUE(valid_utf8(fitted));
  }
  // Without a suffix its eleven bytes go back to the name; the room for the number is still kept.
  EXPECT_EQ(fit_download_name(std::string(300, 'a')).size(), budget + suffix.size());
}

TEST(NumberedDownloadNameTest, TheNumberGoesBetweenStemAndExtension) {
  struct Case {
    std::string name;
    int n;
    std::string numbered;
  };
  // The number 0 stands for the plain name. The last dot starts the extension, so "datos.tar.gz"
  // becomes "datos.tar (1).gz", while a dot in first place does not: ".env" is all stem. "." and
  // ".." name folders, so their numbered forms use "descarga".
  const Case cases[] = {
      {"informe.pdf", 0, "informe.pdf"},
      {"informe.pdf", 2, "informe (2).pdf"},
      {"datos.tar.gz", 1, "datos.tar (1).gz"},
      {".env", 1, ".env (1)"},
      {"LEEME", 999, "LEEME (999)"},
      {"informe.", 1, "informe (1)."},
      {".", 1, "descarga (1)"},
      {"..", 3, "descarga (3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
  }
}

bool portable(char c) {
  // Spelled out as ASCII ranges, so the answer does not depend on the locale and any byte of an
  // accented letter is refused.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" -_.()").find(c) != std::string_view::npos;
}

TEST(PortableDownloadNameTest, ANameEveryFolderTakesShortEnoughForAnyFileSystem) {
  const std::string suffix = ".wkdownload";
  // What PORTABLE_NAME_BYTES leaves once " (999)" and the part file's suffix are counted.
  const std::size_t budget = PORTABLE_NAME_BYTES - std::string(" (999)").size() - suffix.size();
  struct Case {
    std::string name;
    std::string portable;
  };
  // Letters are reduced to ASCII before the length is measured: "Currículum " has 12 bytes, but
  // its 11 plain ones are what the budget is charged with. A run of refused characters becomes one
  // "_", whereas underscores already in the name are kept, as in "a__b.txt".
  const Case cases[] = {
      {"informe.pdf", "informe.pdf"},
      {"informe (2).pdf", "informe (2).pdf"},
      {"Currículum Lucía Fernández.pdf", "Curriculum Lucia Fernandez.pdf"},
      {"ÀÉÎÕÜÇÑÝàéîõüçñýÿ.txt", "AEIOUCNYaeioucnyy.txt"},
      {"Straße Æther Þing ðe.txt", "Strasse AEther THing de.txt"},
      // What FAT and NTFS refuse, and what they cannot show, each run one "_".
      {"resumen: ¿listo?.pdf", "resumen_ _listo_.pdf"},
      {"a<b>c\"d|e*f.txt", "a_b_c_d_e_f.txt"},
      {"日本語の資料.pdf", "_.pdf"},
      {"precio 5×3÷2 €.txt", "precio 5_3_2 _.txt"},
      {"😀.txt", "_.txt"},
      {"a__b.txt", "a__b.txt"},
      // No dot or space to start or end the name.
      {"informe. . ", "informe"},
      {" .oculto", "oculto"},
      {"...", "descarga"},
      {"", "descarga"},
      {"???", "_"},
      // Names kept for devices, alone or with an extension.
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"lpt9.log", "_lpt9.log"},
      {"com1", "_com1"},
      {"com0.txt", "com0.txt"},
      {"console.txt", "console.txt"},
      {"nula.txt", "nula.txt"},
      // Shortened: the stem loses its end, the extension stays.
      {std::string(100, 'a') + ".pdf", std::string(budget - 4, 'a') + ".pdf"},
      {"Currículum " + std::string(100, 'x') + ".pdf",
       "Curriculum " + std::string(budget - 4 - 11, 'x') + ".pdf"},
      {"a." + std::string(100, 'x'), "a." + std::string(budget - 2, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = portable_download_name(c.name, suffix);
    EXPECT_EQ(name, c.portable);
    EXPECT_LE(name.size(), budget);
    EXPECT_TRUE(std::ranges::all_of(name, portable)) << name;
  }
  // With no part file, just the six bytes of " (999)" are taken off the limit.
  EXPECT_EQ(portable_download_name(std::string(100, 'a')),
            std::string(PORTABLE_NAME_BYTES - 6, 'a'));
}

}  // namespace
}  // namespace pelmora
