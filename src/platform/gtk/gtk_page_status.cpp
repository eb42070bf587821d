/*
 * Puts a load line and a link address box over a web view and keeps both current from the view's
 * signals. One heap-allocated Status per call is the data of the handlers connected here and of
 * the delay timeout. The start of a load arms the timeout, the timeout shows the line, and the end
 * of the load cancels the wait or hides the line. The overlay's destroy handler ends that state,
 * cutting the view's handlers and the timeout before it frees it.
 */
#include "gtk_page_status.hpp"

#include "gobject_ptr.hpp"

namespace pelmora::gtk {
namespace {

// Both sit over the page; the look is the application's own whatever the desktop's theme.
constexpr const char* STATUS_CSS = R"css(
progressbar.pelmora-load-progress trough,
progressbar.pelmora-load-progress progress {
  min-height: 3px;
  border: none;
  border-radius: 0;
  padding: 0;
  margin: 0;
}
progressbar.pelmora-load-progress trough { background: transparent; }
progressbar.pelmora-load-progress progress { background: #F04A3F; }
box.pelmora-link-address {
  background-color: #FFFFFF;
  border: 1px solid #C9C1CF;
  border-bottom: none;
  border-left: none;
  border-radius: 0 4px 0 0;
  padding: 2px 8px;
}
box.pelmora-link-address label { color: #2B1D3A; font-size: 90%; }
)css";

// The provider goes to the default screen rather than to one widget, so one addition styles these
// widgets in whichever window there holds them; the flag keeps later windows from stacking copies.
// The screen keeps its own reference, so the local one may end with this function.
void add_style_once() {
  static bool added = false;
  if (added) return;
  added = true;
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), STATUS_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Holds borrowed pointers: the widgets belong to the overlay's tree, so deleting a Status frees
// none of them.
struct Status {
  WebKitWebView* view = nullptr;
  GtkWidget* progress = nullptr;  // a GtkProgressBar
  GtkWidget* link_box = nullptr;
  GtkWidget* link_label = nullptr;
  guint show_progress = 0;  // the pending timeout that shows the line
};

// May be called with nothing pending, since GLib never gives a source the id 0. The id is cleared
// because a stale one would be removed twice and would make loading_changed believe a wait is
// still on.
void stop_waiting(Status& status) {
  if (status.show_progress) g_source_remove(status.show_progress);
  status.show_progress = 0;
}

// A load can end on either side of the delay: after 200 ms the timeout is still pending and must
// not fire, after 500 ms it has fired and the line is showing.
void load_ended(Status& status) {
  stop_waiting(status);
  gtk_widget_hide(status.progress);
}

void loading_changed(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto& status = *static_cast<Status*>(p);
  if (!webkit_web_view_is_loading(view)) {
    load_ended(status);
    return;
  }
  // A second timeout would overwrite the first one's id and leave that one out of stop_waiting's
  // reach.
  if (status.show_progress || gtk_widget_get_visible(status.progress)) return;
  // Set before the line can appear, so that it does not open at the fraction an earlier load left.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(status.progress),
                                webkit_web_view_get_estimated_load_progress(view));
  status.show_progress = g_timeout_add(
      LOAD_PROGRESS_DELAY_MS,
      [](gpointer data) {
        auto& s = *static_cast<Status*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here and stop_waiting
        // will not try to remove it again.
        s.show_progress = 0;
        gtk_widget_show(s.progress);
        return G_SOURCE_REMOVE;
      },
      &status);
}

// Updates the line while it is hidden too, so it shows the current fraction once the delay is
// over.
void progress_changed(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto& status = *static_cast<Status*>(p);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(status.progress),
                                webkit_web_view_get_estimated_load_progress(view));
}

void hide_link(Status& status) { gtk_widget_hide(status.link_box); }

void target_changed(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer p) {
  auto& status = *static_cast<Status*>(p);
  const char* uri = webkit_hit_test_result_context_is_link(hit)
                        ? webkit_hit_test_result_get_link_uri(hit)
                        : nullptr;
  if (!uri || !*uri) {
    hide_link(status);
    return;
  }
  // Plain text: whatever the address holds shows as the characters it is.
  gtk_label_set_text(GTK_LABEL(status.link_label), uri);
  gtk_widget_show(status.link_box);
}

gboolean pointer_left(GtkWidget*, GdkEventCrossing* event, gpointer p) {
  // Into a part of the view itself (the engine's own windows) is no leaving.
  if (event->detail != GDK_NOTIFY_INFERIOR) hide_link(*static_cast<Status*>(p));
  // Lets the event go on to the view's own handling.
  return FALSE;
}

}  // namespace

void add_page_status(GtkOverlay* overlay, WebKitWebView* view) {
  add_style_once();
  auto* status = new Status;
  status->view = view;

  status->progress = gtk_progress_bar_new();
  gtk_widget_set_name(status->progress, LOAD_PROGRESS_NAME);
  gtk_style_context_add_class(gtk_widget_get_style_context(status->progress),
                              "pelmora-load-progress");
  gtk_widget_set_valign(status->progress, GTK_ALIGN_START);
  gtk_widget_set_halign(status->progress, GTK_ALIGN_FILL);
  // Shown only while a load runs long, never by the window's show_all.
  gtk_widget_set_no_show_all(status->progress, TRUE);
  gtk_overlay_add_overlay(overlay, status->progress);
  // Pointer input passes through to the page, so the line takes no clicks along the top edge.
  gtk_overlay_set_overlay_pass_through(overlay, status->progress, TRUE);

  status->link_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(status->link_box, LINK_ADDRESS_NAME);
  gtk_style_context_add_class(gtk_widget_get_style_context(status->link_box),
                              "pelmora-link-address");
  status->link_label = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(status->link_label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(status->link_label), 90);
  gtk_label_set_single_line_mode(GTK_LABEL(status->link_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(status->link_label), 0);
  gtk_container_add(GTK_CONTAINER(status->link_box), status->link_label);
  // The window's show_all skips the box and so never reaches the label; shown here, it appears
  // whenever the box does.
  gtk_widget_show(status->link_label);
  gtk_widget_set_halign(status->link_box, GTK_ALIGN_START);
  gtk_widget_set_valign(status->link_box, GTK_ALIGN_END);
  gtk_widget_set_no_show_all(status->link_box, TRUE);
  gtk_overlay_add_overlay(overlay, status->link_box);
  gtk_overlay_set_overlay_pass_through(overlay, status->link_box, TRUE);

  g_signal_connect(view, "notify::is-loading", G_CALLBACK(loading_changed), status);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(progress_changed), status);
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(target_changed), status);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(pointer_left), status);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     // The address belonged to the page that goes.
                     if (event == WEBKIT_LOAD_COMMITTED) hide_link(*static_cast<Status*>(p));
                   }),
                   status);
  g_signal_connect(overlay, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<Status*>(p);
                     // The view goes after this, and may still report as it stops.
                     g_signal_handlers_disconnect_by_data(s->view, s);
                     // A pending timeout holds this same pointer and would otherwise fire on freed
                     // state.
                     stop_waiting(*s);
                     delete s;
                   }),
                   status);
}

}  // namespace pelmora::gtk
