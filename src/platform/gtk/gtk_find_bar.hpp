#pragma once

// Find in page: a bar below the page with the text to look for, the place of the match shown
// among all of them ("2 de 5"), and buttons to the previous and the next. The engine's find
// controller searches, without regard to case and round from the end to the start.
//
// Keys of the window: Ctrl+F opens the bar (or selects its text); F3 or Ctrl+G goes to the next
// match and Shift+F3 or Ctrl+Shift+G to the previous one, opening the bar when it is closed;
// in the bar, Enter and Shift+Enter do the same, and Escape closes it and gives the page the
// keyboard back.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmora::gtk {

// Widget names, for the tests to find the parts.
inline constexpr const char* FIND_BAR_NAME = "find-bar";
inline constexpr const char* FIND_ENTRY_NAME = "find-entry";
inline constexpr const char* FIND_COUNT_NAME = "find-count";

// The most matches counted; beyond it the bar says only that there are more.
inline constexpr guint FIND_MAX_MATCHES = 1000;

// The bar for view, hidden, with the window's keys bound; the caller places it.
GtkWidget* make_find_bar(GtkWindow* window, WebKitWebView* view);

}  // namespace pelmora::gtk
