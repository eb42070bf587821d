#pragma once

// The engine's downloads turned into the window hooks download_requested and download_ended:
// each download is given to the application window whose page started it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace pelmora::gtk {

class GtkShell;
class GtkWindowHandle;

// Connects the context's download-started, once per context. shell must outlive the context.
void watch_downloads(WebKitWebContext* context, GtkShell& shell);

// On an application window's view: a response the view cannot show becomes a download, and the
// load that a download interrupts shows no error page, so the window stays on its page.
void watch_download_loads(WebKitWebView* view);

// A pop-up's downloads belong to the application window that opened it, for the pop-up's whole
// life: after that window has closed they are still saved, and the core announces them elsewhere.
void set_download_owner(GtkWidget* popup_view, std::shared_ptr<GtkWindowHandle> opener);

}  // namespace pelmora::gtk
