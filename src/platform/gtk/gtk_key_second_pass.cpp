#include "gtk_key_second_pass.hpp"

#include <algorithm>
#include <deque>

namespace pelmora::gtk {
namespace {

constexpr const char* STATE_KEY = "pelmora-key-second-pass";

// The engine hands back a copy of the event it got, so a key is known again by these.
struct KeyId {
  guint32 time = 0;
  guint16 code = 0;
  guint keyval = 0;
  guint state = 0;

  bool operator==(const KeyId&) const = default;
};

KeyId id_of(const GdkEventKey* event) {
  return {event->time, event->hardware_keycode, event->keyval, event->state};
}

// The most keys the page may be answering at once; an older one that the page used (and so
// never comes back) leaves as newer ones arrive.
constexpr std::size_t REMEMBERED = 32;

struct SecondPass {
  WebKitWebView* view = nullptr;
  std::deque<KeyId> with_page;  // given to the page and not back yet
  bool returning = false;
};

SecondPass* state_of(GObject* object) {
  return static_cast<SecondPass*>(g_object_get_data(object, STATE_KEY));
}

// Takes key out of the list; whether it was there.
bool take(SecondPass& pass, const KeyId& key) {
  const auto found = std::ranges::find(pass.with_page, key);
  if (found == pass.with_page.end()) return false;
  pass.with_page.erase(found);
  return true;
}

gboolean view_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  SecondPass* pass = state_of(G_OBJECT(view));
  if (!pass || pass->returning) return FALSE;
  // A key that comes back to the view itself clears the mark as the engine meant.
  if (take(*pass, id_of(event))) return FALSE;
  pass->with_page.push_back(id_of(event));
  if (pass->with_page.size() > REMEMBERED) pass->with_page.pop_front();
  return FALSE;
}

gboolean window_key(GtkWidget* window, GdkEventKey* event, gpointer p) {
  auto* pass = static_cast<SecondPass*>(p);
  if (gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(pass->view)) return FALSE;
  if (!take(*pass, id_of(event))) return FALSE;
  pass->returning = true;
  gtk_widget_event(GTK_WIDGET(pass->view), reinterpret_cast<GdkEvent*>(event));
  pass->returning = false;
  return FALSE;
}

}  // namespace

void return_handed_back_keys(GtkWindow* window, WebKitWebView* view) {
  auto* pass = new SecondPass{view, {}, false};
  g_object_set_data_full(G_OBJECT(view), STATE_KEY, pass,
                         [](gpointer p) { delete static_cast<SecondPass*>(p); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(view_key), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(window_key), pass);
  // The window may outlive the view for a moment; its handler must not reach the state freed
  // with the view.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer w) {
                     if (SecondPass* s = state_of(G_OBJECT(v))) {
                       g_signal_handlers_disconnect_by_data(w, s);
                     }
                   }),
                   window);
}

}  // namespace pelmora::gtk
