#pragma once

// Pop-ups that pages open: plain windows of the engine's own, sharing their opener's session and
// window.opener, placed where the core says and keeping the application running while open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>

namespace pelmora::gtk {

class GtkWindowHandle;

// Makes the pop-up that a page of opener asked for and the new-window decision allowed, and
// answers the engine's "create" with its view. It is no application window: no label, no
// hooks, no menu bar, not in the shell's list. It shows when the engine is ready to show it,
// where opener's place_pop_up hook puts it. While it is open it holds application (when given),
// which therefore ends only once its last window, pop-ups included, has closed.
// application_windows: how many of the application's own windows are open.
GtkWidget* open_pop_up(WebKitWebView* opener_view, std::shared_ptr<GtkWindowHandle> opener,
                       GtkApplication* application, std::size_t application_windows);

}  // namespace pelmora::gtk
