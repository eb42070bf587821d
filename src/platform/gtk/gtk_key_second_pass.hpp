#pragma once

// The engine answers a key press in two passes: it sends the key to the page and, when the page
// leaves it unused, hands the same key back to the window a moment later, marking the view so
// that the next key press it gets goes to the window instead of the page. When the keyboard has
// left the view meanwhile (Ctrl+F: the Ctrl went to the page, and the F opened the find bar), the
// handed-back key goes to the widget that has it now, the view keeps its mark, and the first key
// typed into the page afterwards would never reach it. Such a key is given to the view first,
// which clears its mark, and then goes on as before.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

void return_handed_back_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace pelmora::gtk
