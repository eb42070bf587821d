/*
 * Turns GDK's monitors into the core's Screen values, for the whole desktop or one window, asking
 * GDK anew on each call and keeping nothing.
 */
#include "gtk_screens.hpp"

namespace pelmora::gtk {
namespace {

LogicalRect logical_rect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// Both areas are in application (logical) pixels, the ones window positions are given in.
Screen describe(GdkMonitor* monitor) {
  GdkRectangle bounds{}, work_area{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work_area);
  return {logical_rect(bounds), logical_rect(work_area)};
}

}  // namespace

std::vector<Screen> desktop_screens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Still null when the display has no monitors, hence the check before describing it.
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  std::vector<Screen> screens;
  if (primary) screens.push_back(describe(primary));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // The primary is already in front and must not appear twice: with monitors 0, 1, 2 and primary
    // 1, the order is 1, 0, 2.
    if (monitor && monitor != primary) screens.push_back(describe(monitor));
  }
  return screens;
}

Result<Screen> screen_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // GTK creates the GdkWindow on realizing, so a window merely constructed fails here.
  if (!surface) return fail("la ventana aún no está en pantalla");
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), surface);
  if (!monitor) return fail("la ventana no está en ningún monitor");
  return describe(monitor);
}

}  // namespace pelmora::gtk
