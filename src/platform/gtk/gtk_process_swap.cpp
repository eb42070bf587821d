#include "gtk_process_swap.hpp"

namespace pelmora::gtk {
namespace {

// The view's page identifier at its last commit; the engine gives the page a new one in each
// process that runs it.
constexpr const char* PAGE_KEY = "pelmora-committed-page";

void committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const guint64 page = webkit_web_view_get_page_id(view);
  auto* before = static_cast<guint64*>(g_object_get_data(G_OBJECT(view), PAGE_KEY));
  const bool swapped = *before != 0 && *before != page;
  *before = page;
  // The new process's first frame can reach the view before the engine attaches the new
  // page's drawing to it, and is then never drawn; by the commit it is attached, and drawing
  // again shows whatever the new process has painted (a frame still to come draws by itself).
  if (swapped) gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace

void repaint_after_process_swap(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), PAGE_KEY, new guint64(0),
                         [](gpointer p) { delete static_cast<guint64*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(committed), nullptr);
}

}  // namespace pelmora::gtk
