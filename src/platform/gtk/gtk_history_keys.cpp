#include "gtk_history_keys.hpp"

#include "gtk_window_keys.hpp"

namespace pelmora::gtk {
namespace {

// X numbers the extra buttons of a mouse after the wheel's four: the thumb buttons come as 8
// (back) and 9 (forward).
constexpr guint BACK_BUTTON = 8;
constexpr guint FORWARD_BUTTON = 9;

void back(WebKitWebView* view) {
  if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
}

void forward(WebKitWebView* view) {
  if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
}

gboolean button_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  // A double press also comes as two single ones first; only those count.
  if (event->type != GDK_BUTTON_PRESS) {
    return event->button == BACK_BUTTON || event->button == FORWARD_BUTTON;
  }
  if (event->button == BACK_BUTTON) {
    back(view);
    return TRUE;
  }
  if (event->button == FORWARD_BUTTON) {
    forward(view);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void bind_history_keys(GtkWindow* window, WebKitWebView* view) {
  for (const char* key : {"<Alt>Left", "<Alt>KP_Left", "Back"}) {
    bind_window_key(window, key, [view] { back(view); });
  }
  for (const char* key : {"<Alt>Right", "<Alt>KP_Right", "Forward"}) {
    bind_window_key(window, key, [view] { forward(view); });
  }
  // The buttons act where they are pressed, which is the view under the pointer: its window need
  // not have the keyboard.
  g_signal_connect(view, "button-press-event", G_CALLBACK(button_pressed), nullptr);
}

}  // namespace pelmora::gtk
