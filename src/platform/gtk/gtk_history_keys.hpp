#pragma once

// Back and forward in a window's history the way Linux desktops do it: Alt+Left and Alt+Right
// (and a keyboard's own Back and Forward keys) in the window that has the keyboard, the mouse's
// back and forward buttons (8 and 9) in the window under the pointer. Where there is no history
// in that direction nothing happens.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

void bind_history_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace pelmora::gtk
