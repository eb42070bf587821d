#pragma once

// Keys that a window of pages answers itself, such as find and print. They reach the window
// whatever has its keyboard, the page included, and before the page's own key handlers, as the
// menu's shortcuts do; they are no items of the menu.

#include <gtk/gtk.h>

#include <functional>

namespace pelmora::gtk {

// Binds accelerator (GTK's notation, "<Primary>f") on window for as long as it lives. A text
// that GTK cannot read binds nothing.
void bind_window_key(GtkWindow* window, const char* accelerator, std::function<void()> action);

}  // namespace pelmora::gtk
