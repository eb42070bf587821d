#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace pelmora::gtk {

// Keeps a new window off the screen until its first page can draw, so that it appears with
// that page rather than as an empty frame that the page fills in a few hundred milliseconds
// later: the window maps once the first load has finished (a failed one included, whose error
// page then shows), once the page process has ended (the recovery page shows), or at the
// latest after a short wait, so that a page that never answers still gets its window.
// `shown` runs once, when the window first maps. Everything else about the window (its
// children, size and position) is set up as usual.
void show_when_first_page_ready(GtkWindow* window, WebKitWebView* view,
                                std::function<void()> shown);

// Whether the window is still waiting for its first page.
bool waiting_for_first_page(GtkWindow* window);

// Shows the window now, waiting or not: the user asked for it (a second launch, a notice).
void show_now(GtkWindow* window);

// Gives up showing the window when its page is ready: it was asked to stay hidden.
void stop_waiting_for_first_page(GtkWindow* window);

}  // namespace pelmora::gtk
