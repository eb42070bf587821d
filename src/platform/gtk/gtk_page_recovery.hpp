#pragma once

// What the engine reports when a window's top frame fails to load or the process running its
// pages ends, turned into the window hooks load_failed and page_process_ended, and their answers
// carried out.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

class GtkWindowHandle;

// Connects the handle's view. The handlers are the handle's: disconnecting by its data (as the
// window's destroy handler does) removes them.
void watch_page_failures(GtkWindowHandle& handle);

// A pop-up whose page process ends does not come back: in a new process the web-process
// extension would no longer know it as a pop-up (it learns that from a message to the process
// that ended) and would give its pages the bridge. It mostly shares that process with the
// window that opened it, whose page comes back without it. Its window closes instead.
void close_when_page_process_ends(WebKitWebView* popup, GtkWidget* popup_window);

}  // namespace pelmora::gtk
