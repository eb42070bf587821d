#include "gtk_popup.hpp"

#include <functional>
#include <optional>

#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"
#include "gtk_context_menu.hpp"
#include "gtk_downloads.hpp"
#include "gtk_page_recovery.hpp"
#include "gtk_page_tools.hpp"
#include "gtk_permissions.hpp"
#include "gtk_screens.hpp"
#include "gtk_window.hpp"
#include "seam/shell.hpp"

namespace pelmora::gtk {
namespace {

// Pop-ups open in this process; only the UI thread touches it.
std::size_t open_pop_ups = 0;

struct PopUp {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWindowProperties* properties = nullptr;  // the view's own
  std::function<LogicalRect(const PopUpPlacementRequest&)> place;
  PopUpPlacementRequest placement;
  // Right after "create" is answered, and before anything else runs on this thread, the engine
  // writes what the page asked into the view's geometry; whatever it writes later is its own
  // reckoning (for a link aimed at a new window, 0,0,100,100: its minimum at the screen's corner).
  bool reading_asked = true;
  guint stop_reading = 0;
  bool shown = false;
  GObjectPtr<GApplication> held;
};

// The outer position and size of the window that shows view; none when it is not in one.
std::optional<LogicalRect> outer_rect(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_realized(top)) return std::nullopt;
  LogicalRect rect;
  gtk_window_get_position(GTK_WINDOW(top), &rect.x, &rect.y);
  gtk_window_get_size(GTK_WINDOW(top), &rect.width, &rect.height);
  return rect;
}

// The work area of the monitor that shows most of view's window (the primary one when it is in
// none); none without monitors.
std::optional<LogicalRect> work_area(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  std::optional<Screen> screen;
  if (GTK_IS_WINDOW(top)) {
    if (auto shown = screen_of(GTK_WINDOW(top))) screen = *shown;
  }
  if (!screen) {
    const auto screens = desktop_screens();
    if (screens.empty()) return std::nullopt;
    screen = screens.front();
  }
  if (screen->work_area.width <= 0 || screen->work_area.height <= 0) return std::nullopt;
  return screen->work_area;
}

void read_asked(GObject*, GParamSpec*, gpointer p) {
  auto& pop_up = *static_cast<PopUp*>(p);
  if (!pop_up.reading_asked) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(pop_up.properties, &geometry);
  // The engine starts from an empty rectangle and writes only the parts the page gave, so a
  // part still at 0 was not given. A position asked as exactly 0,0 reads the same as none.
  AskedWindowGeometry asked;
  if (geometry.x != 0 || geometry.y != 0) {
    asked.x = geometry.x;
    asked.y = geometry.y;
  }
  if (geometry.width > 0) asked.width = geometry.width;
  if (geometry.height > 0) asked.height = geometry.height;
  pop_up.placement.asked = asked;
}

void ready_to_show(WebKitWebView*, gpointer p) {
  auto& pop_up = *static_cast<PopUp*>(p);
  if (pop_up.shown) return;
  pop_up.shown = true;
  if (pop_up.place) {
    const LogicalRect rect = pop_up.place(pop_up.placement);
    gtk_window_set_default_size(pop_up.window, rect.width, rect.height);
    gtk_window_move(pop_up.window, rect.x, rect.y);
  }
  gtk_widget_show_all(GTK_WIDGET(pop_up.window));
}

void destroyed(GtkWidget*, gpointer p) {
  auto* pop_up = static_cast<PopUp*>(p);
  if (pop_up->stop_reading) g_source_remove(pop_up->stop_reading);
  // The view and its properties may outlive the window for a moment; nothing of theirs may
  // reach the state freed here.
  g_signal_handlers_disconnect_by_data(pop_up->properties, pop_up);
  g_signal_handlers_disconnect_by_data(pop_up->view, pop_up);
  --open_pop_ups;
  if (pop_up->held) g_application_release(pop_up->held.get());
  delete pop_up;
}

}  // namespace

GtkWidget* open_pop_up(WebKitWebView* opener_view, std::shared_ptr<GtkWindowHandle> opener,
                       GtkApplication* application, std::size_t application_windows) {
  auto* pop_up = new PopUp;
  pop_up->place = opener->hooks().place_pop_up;
  PrintHook print = opener->hooks().decide_print;
  pop_up->placement.opener = outer_rect(opener_view);
  pop_up->placement.work_area = work_area(opener_view);
  pop_up->placement.open_windows = application_windows + open_pop_ups;

  // Related to the opener, so it shares the session, window.opener and the opener's process.
  // Its content manager is its own and empty: the application's scripts are for the
  // application's windows, and nothing of them may depend on the extension alone to stay out of
  // a pop-up.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener_view,
                                            "settings", webkit_web_view_get_settings(opener_view),
                                            "user-content-manager", content.get(), nullptr));
  pop_up->view = WEBKIT_WEB_VIEW(view);
  pop_up->properties = webkit_web_view_get_window_properties(pop_up->view);
  // The opener's answers, as the pop-up's page is the opener's doing.
  answer_permissions(pop_up->view, opener->hooks().decide_permission);
  set_download_owner(view, std::move(opener));
  webkit_web_view_send_message_to_page(pop_up->view,
                                       webkit_user_message_new(bridge_protocol::POP_UP, nullptr),
                                       nullptr, nullptr, nullptr);
  pop_up->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(pop_up->window),
                    with_page_tools(pop_up->window, pop_up->view, std::move(print)));

  // A window the user is working in (a payment, a sign-in) keeps the application alive after
  // the windows of the application itself have closed. Held as a count rather than added to
  // the application, so that the menu's shortcuts, which act on application windows, stay out
  // of it.
  if (application) {
    pop_up->held = GObjectPtr<GApplication>::share(G_APPLICATION(application));
    g_application_hold(pop_up->held.get());
  }
  ++open_pop_ups;

  g_signal_connect(pop_up->properties, "notify::geometry", G_CALLBACK(read_asked), pop_up);
  // Ahead of everything else the loop has waiting, the engine's later messages included.
  pop_up->stop_reading = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) {
        auto* self = static_cast<PopUp*>(p);
        self->reading_asked = false;
        self->stop_reading = 0;
        return G_SOURCE_REMOVE;
      },
      pop_up, nullptr);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ready_to_show), pop_up);
  // Like any browser window, it is known by its page's title.
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer p) {
                     const char* title = webkit_web_view_get_title(v);
                     gtk_window_set_title(static_cast<PopUp*>(p)->window, title ? title : "");
                   }),
                   pop_up);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     gtk_widget_destroy(GTK_WIDGET(static_cast<PopUp*>(p)->window));
                   }),
                   pop_up);
  close_when_page_process_ends(pop_up->view, GTK_WIDGET(pop_up->window));
  tidy_context_menus(pop_up->view, nullptr);
  g_signal_connect(pop_up->window, "destroy", G_CALLBACK(destroyed), pop_up);
  return view;
}

}  // namespace pelmora::gtk
