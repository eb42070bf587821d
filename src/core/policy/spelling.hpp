#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// The locale variables as the process found them; unset ones are empty. The shell reads them,
// so the rule below never looks at the environment itself.
struct LocaleVariables {
  // LANGUAGE: a colon-separated list, the first preferred.
  std::optional<std::string_view> language = std::nullopt;
  std::optional<std::string_view> lc_all = std::nullopt;       // LC_ALL
  std::optional<std::string_view> lc_messages = std::nullopt;  // LC_MESSAGES
  std::optional<std::string_view> lang = std::nullopt;         // LANG
};

// The dictionary every window checks first: recruiters write to candidates in Spanish.
inline constexpr std::string_view SPANISH_DICTIONARY = "es_ES";

// The dictionaries to check typed text against, as the engine names them ("es_ES", "en_US"):
// Spanish first, then each language the user's locale names, in the order the locale prefers
// them (the entries of LANGUAGE, then whichever of LC_ALL, LC_MESSAGES and LANG is set first, as
// the C library reads them), each once. A language named without its country gets the country
// whose dictionary usually carries it ("en" is checked as "en_US", "fr" as "fr_FR"); the C and
// POSIX locales and names that are no language are passed over. Dictionaries that are not
// installed are left to the engine, which skips them.
std::vector<std::string> spelling_languages(const LocaleVariables& locale);

}  // namespace pelmora
