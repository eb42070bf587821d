#pragma once

// The tools of every window that shows pages, application windows and pop-ups alike: find in
// page, printing, back and forward by keys and mouse buttons, the load progress line and the
// hovered link's address. None of them is a menu item; each lives in its own file.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_print.hpp"

namespace pelmora::gtk {

// The widget that goes into window in place of view: view under the progress line and the link
// address, with the find bar below it. The window's keys for the tools are bound on it.
GtkWidget* with_page_tools(GtkWindow* window, WebKitWebView* view, PrintHook decide_print);

// The web view that with_page_tools put into window, or one put straight into it; null when
// none.
WebKitWebView* web_view_in(GtkWidget* window);

}  // namespace pelmora::gtk
