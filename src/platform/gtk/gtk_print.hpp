#pragma once

// Printing what a window shows, through the desktop's print dialog (which also saves as PDF):
// the window's print key (Ctrl+P) and the page's own window.print() alike, each put to the core's
// decide_print first.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "seam/shell.hpp"

namespace pelmora::gtk {

using PrintHook = std::function<bool(const PrintRequest&)>;

// Binds the print key on window and answers the page's print requests of view. Without a hook,
// nothing prints.
void watch_printing(GtkWindow* window, WebKitWebView* view, PrintHook decide);

// Whether a print dialog of the application is showing.
bool print_dialog_showing();

}  // namespace pelmora::gtk
