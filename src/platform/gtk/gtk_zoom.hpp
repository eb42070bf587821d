#pragma once

// The zoom of an application window's pages: the keys and the wheel that ask for a change,
// turned into the core's ZoomChange, and the level the core decides applied to the view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "seam/shell.hpp"

namespace pelmora::gtk {

// The zoom keys, pressed with Control (Shift aside, which some layouts need to reach them):
// plus, = and the keypad's plus make pages larger; minus, _ and the keypad's minus smaller; the
// keypad's 0 (with or without Num Lock) goes back to 100 %. Control with the main row's 0 is the
// menu's, and stays so. None for any other key.
std::optional<ZoomChange> zoom_key(guint keyval, GdkModifierType state);

// Reports each zoom key pressed in the window that holds view (before the page or the menu's
// shortcuts see it, so that it works whatever has the keyboard) and each notch of the wheel,
// or the same distance of a touchpad's scrolling, turned with Control over the view (which the
// page then does not scroll). view must already be in its window.
void report_zoom_input(WebKitWebView* view, std::function<void(ZoomChange)> report);

}  // namespace pelmora::gtk
