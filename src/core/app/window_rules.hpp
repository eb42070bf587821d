#pragma once

// The application's rules for its windows, which the composition root installs (base/windows.hpp)
// before the first window: sizes and places from the placement rules, the page script, and every
// hook through which a window's pages ask the core, each answered by the policy it belongs to.

#include <string>

#include "core/base/windows.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// The script injected into every document of a window: the kind prelude, then the page script.
std::string init_script(WindowKind kind);

// Shapes params, a window of this kind as asked for, into the window the shell is to build.
void apply_window_rules(Shell& shell, WindowKind kind, WindowSpec& params);

}  // namespace pelmora
