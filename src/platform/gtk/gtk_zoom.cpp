#include "gtk_zoom.hpp"

#include <cmath>
#include <memory>
#include <utility>

namespace pelmora::gtk {
namespace {

struct ZoomInput {
  std::function<void(ZoomChange)> report;
  // A touchpad scrolls in fractions of a notch; what has not yet made one whole notch waits
  // here, with its direction.
  double pending = 0;
};

using ZoomInputPtr = std::shared_ptr<ZoomInput>;

// Control, and no other modifier that makes a key another shortcut: Alt, Super (the fourth
// modifier of X, or as the toolkit names it), Hyper or Meta. Shift is left aside, and so are the
// locks (Num Lock, Caps Lock) and AltGr, which only choose the character a key types.
bool control_only(GdkModifierType state) {
  constexpr auto SHORTCUT_MODIFIERS = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK |
                                      GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
  return (state & SHORTCUT_MODIFIERS) == GDK_CONTROL_MASK;
}

gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer p) {
  const auto change = zoom_key(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!change) return FALSE;
  (*static_cast<ZoomInputPtr*>(p))->report(*change);
  return TRUE;
}

gboolean scrolled(GtkWidget*, GdkEventScroll* event, gpointer p) {
  if (!control_only(static_cast<GdkModifierType>(event->state))) return FALSE;
  ZoomInput& input = **static_cast<ZoomInputPtr*>(p);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      input.report(ZoomChange::in);
      return TRUE;
    case GDK_SCROLL_DOWN:
      input.report(ZoomChange::out);
      return TRUE;
    case GDK_SCROLL_SMOOTH:
      break;
    default:
      return TRUE;  // sideways: no zoom, and no sideways scrolling either while Control is held
  }
  // A turn the other way starts afresh.
  if (input.pending * event->delta_y < 0) input.pending = 0;
  input.pending += event->delta_y;
  while (std::abs(input.pending) >= 1) {
    // Upwards (a negative delta) makes pages larger, as a wheel's notch up does.
    input.report(input.pending < 0 ? ZoomChange::in : ZoomChange::out);
    input.pending -= std::copysign(1.0, input.pending);
  }
  return TRUE;
}

void forget(gpointer p, GClosure*) { delete static_cast<ZoomInputPtr*>(p); }

}  // namespace

std::optional<ZoomChange> zoom_key(guint keyval, GdkModifierType state) {
  if (!control_only(state)) return std::nullopt;
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomChange::in;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return ZoomChange::out;
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return ZoomChange::reset;
    default:
      return std::nullopt;
  }
}

void report_zoom_input(WebKitWebView* view, std::function<void(ZoomChange)> report) {
  auto input = std::make_shared<ZoomInput>();
  input->report = std::move(report);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Ahead of the window's own handling, which offers a key to the menu's shortcuts and then to
  // the page.
  if (GTK_IS_WINDOW(window)) {
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(key_pressed),
                          new ZoomInputPtr(input), forget, GConnectFlags{});
  }
  // Ahead of the view's own handler, which would scroll the page.
  g_signal_connect_data(view, "scroll-event", G_CALLBACK(scrolled), new ZoomInputPtr(input), forget,
                        GConnectFlags{});
}

}  // namespace pelmora::gtk
