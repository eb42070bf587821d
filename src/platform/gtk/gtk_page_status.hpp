#pragma once

// What a window says of its page over it, as browsers do: a thin line under the menu bar while a
// page takes more than a moment to load, and the address of the link under the pointer at the
// bottom left.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

// Widget names of the two, for the tests to find them.
inline constexpr const char* LOAD_PROGRESS_NAME = "load-progress";
inline constexpr const char* LINK_ADDRESS_NAME = "link-address";

// How long a load runs before its line shows: shorter loads, the usual ones, show none.
inline constexpr guint LOAD_PROGRESS_DELAY_MS = 300;

// Adds both over view, which is overlay's child.
void add_page_status(GtkOverlay* overlay, WebKitWebView* view);

}  // namespace pelmora::gtk
