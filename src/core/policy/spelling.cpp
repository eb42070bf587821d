/*
 * Builds the ordered list of dictionary names from the locale variables, starting with Spanish.
 * Each name taken from them is brought to the form language_COUNTRY or rejected, then added unless
 * already listed. With LANGUAGE=en:es and LANG=es_MX.UTF-8 the result is es_ES, en_US, es_MX.
 */
#include "core/policy/spelling.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace pelmora {
namespace {

bool all_of_range(std::string_view text, char low, char high) {
  return std::ranges::all_of(text, [&](char c) { return c >= low && c <= high; });
}

// Languages whose usual dictionary is not named after a country spelt like the language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> USUAL_COUNTRY{{
    {"ca", "ES"},
    {"cs", "CZ"},
    {"da", "DK"},
    {"el", "GR"},
    {"en", "US"},
    {"et", "EE"},
    {"eu", "ES"},
    {"gl", "ES"},
    {"he", "IL"},
    {"ko", "KR"},
    {"nb", "NO"},
    {"nn", "NO"},
    {"sv", "SE"},
    {"uk", "UA"},
}};

// "en_GB.UTF-8@oxford" → "en_GB", "fr" → "fr_FR"; nothing for C, POSIX and what is no language.
std::optional<std::string> dictionary_name(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  const auto underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  // C is too short and POSIX too long, so neither needs a test of its own.
  if (language.size() < 2 || language.size() > 3 || !all_of_range(language, 'a', 'z')) {
    return std::nullopt;
  }
  std::string name(language);
  name += '_';
  if (underscore != std::string_view::npos) {
    const std::string_view country = locale.substr(underscore + 1);
    // A country that is given but malformed rejects the whole name; es_419 does not fall back to a
    // usual country.
    if (country.size() != 2 || !all_of_range(country, 'A', 'Z')) return std::nullopt;
    return name + std::string(country);
  }
  const auto usual =
      std::ranges::find(USUAL_COUNTRY, language, &decltype(USUAL_COUNTRY)::value_type::first);
  if (usual != USUAL_COUNTRY.end()) return name + std::string(usual->second);
  // The check for a to z above keeps this arithmetic within the capitals: "it" extends "it_" to
  // "it_IT".
  std::ranges::transform(language, std::back_inserter(name),
                         [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  return name;
}

}  // namespace

std::vector<std::string> spelling_languages(const LocaleVariables& locale) {
  std::vector<std::string> languages{std::string(SPANISH_DICTIONARY)};
  const auto add = [&](std::string_view name) {
    auto dictionary = dictionary_name(name);
    if (dictionary && std::ranges::find(languages, *dictionary) == languages.end()) {
      languages.push_back(std::move(*dictionary));
    }
  };
  // An empty entry, as in en::fr, reaches add as an empty name and is rejected there for its
  // length.
  for (std::string_view list = locale.language.value_or(""); !list.empty();) {
    const auto colon = list.find(':');
    add(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  // The first variable with a value ends the search even when its name is rejected: LC_ALL=C hides
  // LANG=fr_FR, so nothing is added.
  for (const auto& variable : {locale.lc_all, locale.lc_messages, locale.lang}) {
    if (variable && !variable->empty()) {
      add(*variable);
      break;
    }
  }
  return languages;
}

}  // namespace pelmora
