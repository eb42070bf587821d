#pragma once

#include <webkit2/webkit2.h>

namespace pelmora::gtk {

// Underlines misspelt words in what the user types and offers corrections in the engine's
// context menu, with the dictionaries the core picks from this process's locale variables. The
// engine's checker is one per process, so this holds for every context alike.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace pelmora::gtk
