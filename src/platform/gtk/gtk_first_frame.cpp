#include "gtk_first_frame.hpp"

#include <utility>

namespace pelmora::gtk {
namespace {

constexpr const char* WAIT_KEY = "pelmora-first-page-wait";

// Long enough for a page process to start and draw a local page on a loaded machine, short
// enough that a window whose page hangs still appears about as soon as the user looks for it.
constexpr guint LONGEST_WAIT_MS = 600;

struct Wait {
  GtkWindow* window;
  WebKitWebView* view;
  std::function<void()> shown;
  guint timeout = 0;
  gulong loaded = 0;
  gulong ended = 0;
};

Wait* wait_of(GtkWindow* window) {
  return static_cast<Wait*>(g_object_get_data(G_OBJECT(window), WAIT_KEY));
}

// Ends the wait: its handlers and timer go, and the window's data with it (which frees it).
// Returns what was to run when the window maps.
std::function<void()> end_wait(Wait* wait) {
  if (wait->timeout) g_source_remove(wait->timeout);
  g_signal_handler_disconnect(wait->view, wait->loaded);
  g_signal_handler_disconnect(wait->view, wait->ended);
  auto shown = std::move(wait->shown);
  g_object_set_data(G_OBJECT(wait->window), WAIT_KEY, nullptr);
  return shown;
}

void reveal(Wait* wait) {
  GtkWindow* window = wait->window;
  const auto shown = end_wait(wait);
  gtk_widget_show(GTK_WIDGET(window));
  if (shown) shown();
}

}  // namespace

void show_when_first_page_ready(GtkWindow* window, WebKitWebView* view,
                                std::function<void()> shown) {
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  // Realised now, the window's resources are ready when it maps and the page's frame can be
  // drawn into it at once.
  gtk_widget_realize(GTK_WIDGET(window));
  auto* wait = new Wait{window, view, std::move(shown)};
  g_object_set_data_full(G_OBJECT(window), WAIT_KEY, wait,
                         [](gpointer p) { delete static_cast<Wait*>(p); });
  wait->loaded = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        if (event == WEBKIT_LOAD_FINISHED) reveal(static_cast<Wait*>(p));
      }),
      wait);
  wait->ended = g_signal_connect(view, "web-process-terminated",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                                gpointer p) { reveal(static_cast<Wait*>(p)); }),
                                 wait);
  // A window closed before it ever showed takes its wait with it, while its view still lives.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     stop_waiting_for_first_page(GTK_WINDOW(w));
                   }),
                   nullptr);
  wait->timeout = g_timeout_add(
      LONGEST_WAIT_MS,
      +[](gpointer p) -> gboolean {
        auto* w = static_cast<Wait*>(p);
        w->timeout = 0;  // the source ends with this call
        reveal(w);
        return G_SOURCE_REMOVE;
      },
      wait);
}

bool waiting_for_first_page(GtkWindow* window) { return wait_of(window) != nullptr; }

void show_now(GtkWindow* window) {
  if (Wait* wait = wait_of(window)) {
    reveal(wait);
  } else {
    gtk_widget_show(GTK_WIDGET(window));
  }
}

void stop_waiting_for_first_page(GtkWindow* window) {
  // What was to run on showing stays undone: the window was never shown.
  if (Wait* wait = wait_of(window)) (void)end_wait(wait);
}

}  // namespace pelmora::gtk
