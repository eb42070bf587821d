#pragma once

// The toasts of saved downloads in an application window's page, and the user's choices in them
// turned into the window hook download_action. A choice is passed on together with the latest
// input the window system gave the window's page, which is what tells a click from a page's
// own doing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

class GtkWindowHandle;

// Follows the window's input and the choices its page's toasts send. window must be the one
// whose view it is; the handlers go with the view's others when the window is destroyed.
void watch_download_actions(GtkWindowHandle& window);

// The window system's time of the latest press or release of a pointer button or key in view,
// for the desktop's rules on which window may take the focus; GDK_CURRENT_TIME when none.
guint32 last_input_time(WebKitWebView* view);

}  // namespace pelmora::gtk
