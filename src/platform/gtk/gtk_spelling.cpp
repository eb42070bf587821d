#include "gtk_spelling.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/policy/spelling.hpp"
#include "gtk_environment.hpp"

namespace pelmora::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  const auto languages = spelling_languages({.language = environment_variable("LANGUAGE"),
                                             .lc_all = environment_variable("LC_ALL"),
                                             .lc_messages = environment_variable("LC_MESSAGES"),
                                             .lang = environment_variable("LANG")});
  std::vector<const char*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  // A dictionary that is not installed is skipped by the engine, which checks with the others.
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace pelmora::gtk
