/*
 * Builds the widget tree around a web view, attaches the page tools, and finds the view again from
 * its window. web_view_in walks the nesting that with_page_tools makes, box, overlay, view, so a
 * change to one needs the matching change in the other.
 */
#include "gtk_page_tools.hpp"

#include "gtk_find_bar.hpp"
#include "gtk_history_keys.hpp"
#include "gtk_key_second_pass.hpp"
#include "gtk_page_status.hpp"

namespace pelmora::gtk {

GtkWidget* with_page_tools(GtkWindow* window, WebKitWebView* view, PrintHook decide_print) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_widget_set_vexpand(overlay, TRUE);
  add_page_status(GTK_OVERLAY(overlay), view);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), make_find_bar(window, view), FALSE, FALSE, 0);

  return_handed_back_keys(window, view);
  bind_history_keys(window, view);
  watch_printing(window, view, std::move(decide_print));
  return box;
}

WebKitWebView* web_view_in(GtkWidget* window) {
  GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (child && WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
  if (!child || !GTK_IS_BOX(child)) return nullptr;
  // The list is the caller's to free, its widgets are not. The overlay comes first because it is
  // packed at the start and the find bar at the end.
  GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
  GtkWidget* first = parts ? GTK_WIDGET(parts->data) : nullptr;
  g_list_free(parts);
  GtkWidget* inner = first && GTK_IS_OVERLAY(first) ? gtk_bin_get_child(GTK_BIN(first)) : nullptr;
  return inner && WEBKIT_IS_WEB_VIEW(inner) ? WEBKIT_WEB_VIEW(inner) : nullptr;
}

}  // namespace pelmora::gtk
