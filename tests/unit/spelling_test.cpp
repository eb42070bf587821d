#include <gtest/gtest.h>

#include "core/policy/spelling.hpp"

namespace pelmora {
namespace {

using Names = std::vector<std::string>;

TEST(SpellingLanguagesTest, SpanishFirstThenWhatTheLocaleNames) {
  struct Case {
    const char* what;
    LocaleVariables locale;
    Names expected;
  };
  const Case cases[] = {
      {"nothing set", {}, {"es_ES"}},
      {"the C locale", {.lang = "C.UTF-8"}, {"es_ES"}},
      {"POSIX everywhere", {.lc_all = "POSIX", .lang = "POSIX"}, {"es_ES"}},
      {"a Spanish desktop", {.lang = "es_ES.UTF-8"}, {"es_ES"}},
      {"another Spanish country", {.lang = "es_MX.UTF-8"}, {"es_ES", "es_MX"}},
      {"an English desktop", {.lang = "en_US.UTF-8"}, {"es_ES", "en_US"}},
      {"codeset and modifier dropped", {.lang = "de_AT.ISO-8859-1@euro"}, {"es_ES", "de_AT"}},
      {"a modifier alone", {.lang = "ca_ES@valencia"}, {"es_ES", "ca_ES"}},
      // As the C library reads them: LC_ALL over LC_MESSAGES over LANG, one of the three.
      {"LC_ALL wins",
       {.lc_all = "fr_FR.UTF-8", .lc_messages = "de_DE", .lang = "en_GB"},
       {"es_ES", "fr_FR"}},
      {"LC_MESSAGES over LANG",
       {.lc_messages = "pt_BR.UTF-8", .lang = "en_GB"},
       {"es_ES", "pt_BR"}},
      {"an empty LC_ALL counts as unset",
       {.lc_all = "", .lang = "it_IT.UTF-8"},
       {"es_ES", "it_IT"}},
      // LANGUAGE lists languages in the user's order, before the locale itself.
      {"LANGUAGE=es:en", {.language = "es:en", .lang = "es_ES.UTF-8"}, {"es_ES", "en_US"}},
      {"LANGUAGE with countries",
       {.language = "en_GB:fr", .lang = "de_DE.UTF-8"},
       {"es_ES", "en_GB", "fr_FR", "de_DE"}},
      {"LANGUAGE and LANG repeat",
       {.language = "en_US:en:es", .lang = "en_US.UTF-8"},
       {"es_ES", "en_US"}},
      {"empty LANGUAGE entries", {.language = "::pt:", .lang = "C"}, {"es_ES", "pt_PT"}},
      // A language alone is checked with the country that usually carries its dictionary.
      {"bare languages",
       {.language = "en:sv:el:nb:gl:uk:de"},
       {"es_ES", "en_US", "sv_SE", "el_GR", "nb_NO", "gl_ES", "uk_UA", "de_DE"}},
      // What is no language is passed over, never guessed at.
      {"not languages",
       {.language = "e:ENGLISH:en_us:en_USA:es_419:1a:english:en-US", .lang = "C"},
       {"es_ES"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.locale), c.expected) << c.what;
}

}  // namespace
}  // namespace pelmora
