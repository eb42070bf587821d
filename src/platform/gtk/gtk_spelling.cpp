/*
 * Reads the locale variables, has the core turn them into dictionary names, and gives the engine
 * that list before switching its checker on.
 */
#include "gtk_spelling.hpp"

#include <optional>
#include <string>
#include <vector>

#include "policy/spelling.hpp"

namespace pelmora::gtk {
namespace {

// An unset variable gives nullopt, a set but empty one an empty view; the view borrows the
// environment's own text.
std::optional<std::string_view> variable(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
  const auto languages = spelling_languages({.language = variable("LANGUAGE"),
                                             .lc_all = variable("LC_ALL"),
                                             .lc_messages = variable("LC_MESSAGES"),
                                             .lang = variable("LANG")});
  std::vector<const char*> names;
  // These pointers borrow from languages, which must stay unchanged until the engine has the list.
  for (const auto& language : languages) names.push_back(language.c_str());
  // The engine finds the list's end by this null; with no languages it is the only element.
  names.push_back(nullptr);
  // A dictionary that is not installed is skipped by the engine, which checks with the others.
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace pelmora::gtk
