#include "gtk_window.hpp"

#include <charconv>
#include <cmath>

#include "bridge_protocol.hpp"
#include "core/commands/bridge.hpp"
#include "core/policy/plain_text.hpp"
#include "gobject_ptr.hpp"
#include "gtk_context_menu.hpp"
#include "gtk_download_actions.hpp"
#include "gtk_downloads.hpp"
#include "gtk_first_frame.hpp"
#include "gtk_page_origins.hpp"
#include "gtk_page_recovery.hpp"
#include "gtk_page_tools.hpp"
#include "gtk_permissions.hpp"
#include "gtk_popup.hpp"
#include "gtk_process_swap.hpp"
#include "gtk_screens.hpp"
#include "gtk_shell.hpp"

namespace pelmora::gtk {

std::string window_css(const Rgba& colour) {
  // CSS wants a decimal point whatever the user's locale writes, so the alpha is written by
  // to_chars, which never looks at the locale.
  char alpha[16];
  const auto end =
      std::to_chars(alpha, alpha + sizeof alpha, colour.a / 255.0, std::chars_format::fixed, 3).ptr;
  return "window { background-color: rgba(" + std::to_string(colour.r) + "," +
         std::to_string(colour.g) + "," + std::to_string(colour.b) + "," + std::string(alpha, end) +
         "); }";
}

// Builds the widgets; on failure nothing is left behind.
Result<> GtkWindowHandle::build(const WindowSpec& params, WebKitWebContext* context,
                                WebKitSettings* settings, GtkApplication* application) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The script runs only where the extension gave the document the page bridge, which it never
  // does in a pop-up (whose content manager is its own anyway: gtk_popup.cpp).
  const std::string guarded = "if (window.__DESKTOP_BRIDGE__) {\n" + params.init_script + "\n}\n";
  WebKitUserScript* script =
      webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  // An application window, so it shows the application's menu bar and answers its shortcuts.
  window_ = GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, nullptr));
  // Pop-ups made from this view share its settings, and so its rendering path.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", content.get(), nullptr));

  const GdkRGBA colour{params.background.r / 255.0, params.background.g / 255.0,
                       params.background.b / 255.0, params.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &colour);
  const std::string css = window_css(params.background);
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_window_set_title(window_, params.title.c_str());
  const auto width = static_cast<gint>(std::lround(params.size.width));
  const auto height = static_cast<gint>(std::lround(params.size.height));
  gtk_window_set_default_size(window_, width, height);
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(std::lround(params.min_size.width));
  hints.min_height = static_cast<gint>(std::lround(params.min_size.height));
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (params.position) gtk_window_move(window_, params.position->x, params.position->y);

  gtk_container_add(GTK_CONTAINER(window_), with_page_tools(window_, view_, hooks_.decide_print));
  if (application) gtk_window_set_application(window_, application);
  connect_signals();
  webkit_web_view_load_uri(view_, params.url.c_str());
  show_when_first_page_ready(window_, view_, [&shell = shell_] { shell.first_page_shown(); });
  return {};
}

Result<Screen> GtkWindowHandle::screen() const {
  if (!window_) return tl::unexpected(window_gone());
  return screen_of(window_);
}

void GtkWindowHandle::connect_signals() {
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkWindowHandle*>(p)->emit(WindowEventKind::focus_gained);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkWindowHandle*>(p)->emit(WindowEventKind::geometry_changed);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer p) {
                     auto* self = static_cast<GtkWindowHandle*>(p);
                     self->fullscreen_ =
                         (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     self->emit(WindowEventKind::geometry_changed);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkWindowHandle*>(p)->emit(WindowEventKind::close_requested);
                     return FALSE;  // the application never holds a window open
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkWindowHandle*>(p);
                     // The view dies after this; none of its signals may reach a handle
                     // that forget() may free.
                     g_signal_handlers_disconnect_by_data(self->view_, self);
                     g_signal_handlers_disconnect_by_data(self->window_, self);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->shell_.forget(self);
                   }),
                   this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                     auto* self = static_cast<GtkWindowHandle*>(p);
                     if (!self->hooks_.title_changed || !self->view_) return;
                     const char* title = webkit_web_view_get_title(self->view_);
                     // The engine keeps the first 1000 UTF-16 units of a page's title, cut
                     // through the middle of a character if need be.
                     constexpr std::size_t ENGINE_TITLE_LIMIT = 1000;
                     self->hooks_.title_changed(
                         *self, without_cut_half(title ? title : "", ENGINE_TITLE_LIMIT));
                   }),
                   this);
  follow_page_origins(view_);
  repaint_after_process_swap(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  watch_download_loads(view_);
  watch_download_actions(*this);
  watch_page_failures(*this);
  answer_permissions(view_, hooks_.decide_permission);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(page_call), this);
  if (hooks_.decide_new_window) g_signal_connect(view_, "create", G_CALLBACK(create_popup), this);
  tidy_context_menus(view_, [self = weak_from_this()](std::string_view uri) {
    if (auto handle = self.lock()) handle->open_chosen_in_new_window(uri);
  });
}

// A call of the page bridge from this window's top-level document (the web-process extension
// sends it only to the view that owns the page, with that document's address).
gboolean GtkWindowHandle::page_call(WebKitWebView*, WebKitUserMessage* message, gpointer p) {
  auto* self = static_cast<GtkWindowHandle*>(p);
  if (g_strcmp0(webkit_user_message_get_name(message), bridge_protocol::INVOKE) != 0) {
    return FALSE;
  }
  GVariant* params = webkit_user_message_get_parameters(message);
  Result<std::string> answer = fail("llamada mal formada");
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge_protocol::INVOKE_SIGNATURE))) {
    const char *command = nullptr, *args = nullptr, *uri = nullptr;
    g_variant_get(params, "(&s&s&s)", &command, &args, &uri);
    if (const auto name = decode_command_name(command)) {
      answer = self->shell_.delegate_.on_page_command(self->shell_, *self, uri, *name, args);
    }
  }
  const std::string& text = answer ? *answer : answer.error().message;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(bridge_protocol::REPLY,
                                       g_variant_new(bridge_protocol::REPLY_SIGNATURE,
                                                     answer.has_value(), text.c_str())));
  return TRUE;
}

// A page asks for a new window: the core decides, knowing whether the user asked and which
// documents the page held, and what it allows opens as a pop-up.
GtkWidget* GtkWindowHandle::create_popup(WebKitWebView* opener, WebKitNavigationAction* action,
                                         gpointer p) {
  auto* self = static_cast<GtkWindowHandle*>(p);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NewWindowRequest request{uri ? uri : "",
                                 webkit_navigation_action_is_user_gesture(action) != FALSE,
                                 page_origins(opener)};
  return self->pop_up_if_allowed(opener, request);
}

GtkWidget* GtkWindowHandle::pop_up_if_allowed(WebKitWebView* opener,
                                              const NewWindowRequest& request) {
  if (hooks_.decide_new_window(request) != NavigationDecision::allow) return nullptr;
  GtkWidget* pop_up =
      open_pop_up(opener, shared_from_this(), shell_.application_, shell_.windows().size());
  // Its documents can navigate this window's page through window.opener.
  if (pop_up) follow_pop_up_origins(WEBKIT_WEB_VIEW(pop_up), opener);
  return pop_up;
}

void GtkWindowHandle::open_chosen_in_new_window(std::string_view uri) {
  if (!view_ || !hooks_.decide_new_window) return;
  const std::string address(uri);
  GtkWidget* pop_up = pop_up_if_allowed(view_, {address, true, page_origins(view_)});
  if (!pop_up) return;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pop_up), address.c_str());
  // The engine announces the pop-ups it asked for once their page may show; this one the
  // application made itself, and it shows at once.
  g_signal_emit_by_name(pop_up, "ready-to-show");
}

gboolean GtkWindowHandle::decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<GtkWindowHandle*>(p);
  // New windows are decided once, where the engine asks for the window ("create"), since
  // script-opened windows do not always pass through here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const auto& hook = self->hooks_.decide_navigation;
  if (!hook) return FALSE;  // the engine's default
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationRequest request{uri ? uri : "",
                                  webkit_navigation_action_is_user_gesture(action) != FALSE,
                                  page_origins(view)};
  if (hook(request) == NavigationDecision::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

Result<> GtkWindowHandle::set_badge(std::optional<std::int64_t> count) {
  if (!window_) return tl::unexpected(window_gone());
  shell_.emit_badge(count);
  return {};
}

void GtkWindowHandle::emit(WindowEventKind kind) { shell_.window_event(*this, kind); }

}  // namespace pelmora::gtk
