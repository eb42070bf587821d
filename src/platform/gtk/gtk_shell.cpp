#include "gtk_shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "bridge_protocol.hpp"
#include "commands/bridge.hpp"

namespace pelmora::gtk {
namespace {

// Turns a GError into an error value and frees it.
Error take_error(GError* error, std::string_view fallback) {
  Error e{error && error->message ? error->message : std::string(fallback)};
  if (error) g_error_free(error);
  return e;
}

Error gone() { return Error{"la ventana ya no existe"}; }

std::string data_dir(const char* base) {
  return std::string(base) + "/" + std::string(app_config().bundle_identifier);
}

// Serves the compiled-in pages of the local origin; what is served, and under which policy, is
// the core's answer.
void serve_local_request(WebKitURISchemeRequest* request, gpointer) {
  auto response = serve_local(app_config(), webkit_uri_scheme_request_get_uri(request));
  if (!response) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = response->body.size();
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
  const std::string mime(response->mime);
  webkit_uri_scheme_response_set_content_type(reply.get(), mime.c_str());
  if (response->csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// A task handed to the event loop, run once and then freed with its source.
gboolean run_task_once(gpointer task) {
  (*static_cast<std::function<void()>*>(task))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer task) { delete static_cast<std::function<void()>*>(task); }

}  // namespace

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

// One application window: a GtkWindow holding one WebKitWebView. The handle outlives the widgets;
// once they are destroyed every request fails with gone().
class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkShell& shell, std::string label, WindowHooks hooks)
      : shell_(shell), label_(std::move(label)), hooks_(std::move(hooks)) {}

  const std::string& label() const override { return label_; }

  Result<std::string> url() const override {
    if (!view_) return std::unexpected(gone());
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return fail("la ventana no muestra ninguna dirección");
    return std::string(uri);
  }

  Result<bool> has_focus() const override {
    if (!window_) return std::unexpected(gone());
    return gtk_window_is_active(window_) != FALSE;
  }

  Result<> eval(std::string_view script) override {
    if (!view_) return std::unexpected(gone());
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  Result<> load(std::string_view url) override {
    if (!view_) return std::unexpected(gone());
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
  }

  Result<> set_title(std::string_view title) override {
    if (!window_) return std::unexpected(gone());
    gtk_window_set_title(window_, std::string(title).c_str());
    return {};
  }

  Result<PhysicalPoint> outer_position() const override {
    if (!window_) return std::unexpected(gone());
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPoint{x * scale, y * scale};
  }

  Result<double> scale_factor() const override {
    if (!window_) return std::unexpected(gone());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }

  Result<> move_to(PhysicalPoint where) override {
    if (!window_) return std::unexpected(gone());
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, where.x / scale, where.y / scale);
    return {};
  }

  Result<> unminimize() override {
    if (!window_) return std::unexpected(gone());
    gtk_window_deiconify(window_);
    return {};
  }

  Result<> show() override {
    if (!window_) return std::unexpected(gone());
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }

  Result<> focus() override {
    if (!window_) return std::unexpected(gone());
    gtk_window_present(window_);
    return {};
  }

  Result<> close() override {
    if (!window_) return std::unexpected(gone());
    gtk_window_close(window_);
    return {};
  }

  Result<> set_badge(std::optional<std::int64_t> count) override {
    if (!window_) return std::unexpected(gone());
    shell_.emit_badge(count);
    return {};
  }

  Result<WindowGeometry> geometry() const override {
    if (!window_) return std::unexpected(gone());
    WindowGeometry g;
    gint width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    g.width = width;
    g.height = height;
    g.x = x;
    g.y = y;
    g.prev_x = x;
    g.prev_y = y;
    g.maximized = gtk_window_is_maximized(window_) != FALSE;
    g.fullscreen = fullscreen_;
    g.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    g.decorated = gtk_window_get_decorated(window_) != FALSE;
    return g;
  }

  Result<> restore_geometry(const WindowGeometry& g) override {
    if (!window_) return std::unexpected(gone());
    gtk_window_set_decorated(window_, g.decorated);
    gtk_window_resize(window_, static_cast<gint>(std::lround(g.width)),
                      static_cast<gint>(std::lround(g.height)));
    gtk_window_move(window_, g.x, g.y);
    if (g.maximized) gtk_window_maximize(window_);
    if (g.fullscreen) gtk_window_fullscreen(window_);
    if (g.visible) {
      gtk_widget_show(GTK_WIDGET(window_));
    } else {
      gtk_widget_hide(GTK_WIDGET(window_));
    }
    return {};
  }

  // Builds the widgets; on failure nothing is left behind.
  Result<> build(const WindowSpec& params, WebKitWebContext* context, GtkApplication* application) {
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Pop-ups opened by pages share this manager (the engine gives them their opener's), and
    // must get nothing of the application: the script runs only where the extension gave the
    // document the page bridge, which it never does in a pop-up.
    const std::string guarded = "if (window.__DESKTOP_BRIDGE__) {\n" + params.init_script + "\n}\n";
    WebKitUserScript* script =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content.get(), nullptr));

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
    if (params.centered) centre(width, height);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    if (application) gtk_window_set_application(window_, application);
    connect_signals();
    webkit_web_view_load_uri(view_, params.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }

  WebKitWebView* view() const { return view_; }

 private:
  void centre(gint width, gint height) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(window_, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
  }

  void connect_signals() {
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
                       self->hooks_.title_changed(*self, title ? title : "");
                     }),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(page_call), this);
    if (hooks_.decide_new_window) g_signal_connect(view_, "create", G_CALLBACK(create_popup), this);
  }

  // A call of the page bridge from this window's top-level document (the web-process extension
  // sends it only to the view that owns the page, with that document's address).
  static gboolean page_call(WebKitWebView*, WebKitUserMessage* message, gpointer p) {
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

  // A pop-up the new-window decision allowed: a plain window of the engine's own, sharing the
  // opener's session. It is not an application window: no label, no hooks, not in the list.
  static GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action,
                                 gpointer p) {
    auto* self = static_cast<GtkWindowHandle*>(p);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->hooks_.decide_new_window(uri ? uri : "") != NavigationDecision::allow) {
      return nullptr;
    }
    // Related to the opener, so it shares the session and window.opener.
    GtkWidget* popup = webkit_web_view_new_with_related_view(opener);
    webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(popup),
                                         webkit_user_message_new(bridge_protocol::POP_UP, nullptr),
                                         nullptr, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), popup);
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer w) {
                       WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
                       GdkRectangle area{};
                       webkit_window_properties_get_geometry(props, &area);
                       if (area.width > 0 && area.height > 0) {
                         gtk_window_set_default_size(GTK_WINDOW(w), area.width, area.height);
                       }
                       gtk_widget_show_all(GTK_WIDGET(w));
                     }),
                     window);
    // Like any browser window, it is known by its page's title.
    g_signal_connect(popup, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer w) {
                       const char* title = webkit_web_view_get_title(view);
                       gtk_window_set_title(GTK_WINDOW(w), title ? title : "");
                     }),
                     window);
    g_signal_connect(
        popup, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
    return popup;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
    if (hook(uri ? uri : "") == NavigationDecision::allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  void emit(WindowEventKind kind) { shell_.window_event(*this, kind); }

  GtkShell& shell_;
  std::string label_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
};

GtkShell::GtkShell(ShellDelegate& delegate, std::filesystem::path extension_dir)
    : delegate_(delegate), extension_dir_(std::move(extension_dir)) {}

GtkShell::~GtkShell() {
  for (const auto& handle : std::vector(windows_)) (void)handle->close();
}

WebKitWebView* GtkShell::web_view(const Window& window) {
  const auto* handle = dynamic_cast<const GtkWindowHandle*>(&window);
  return handle ? handle->view() : nullptr;
}

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_.get();
  const std::string data = data_dir(g_get_user_data_dir());
  const std::string cache = data_dir(g_get_user_cache_dir());
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Signed in stays signed in: the service's cookies live in the data folder across runs.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_register_uri_scheme(context_.get(), std::string(LOCAL_SCHEME).c_str(),
                                         serve_local_request, this, nullptr);
  webkit_web_context_set_web_extensions_directory(context_.get(), extension_dir_.c_str());

  const auto pem = app_config().trusted_certificate_pem;
  if (!pem.empty()) {
    // One extra certificate for the service host alone (test and demo builds); every other
    // TLS error still fails the load.
    GError* error = nullptr;
    auto cert = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &error));
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(
          context_.get(), cert.get(), std::string(app_config().service_host).c_str());
    } else {
      g_error_free(error);
    }
  }
  return context_.get();
}

WindowPtr GtkShell::window(std::string_view label) const {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& handle) { return handle->label() == label; });
  return it == windows_.end() ? nullptr : *it;
}

std::vector<WindowPtr> GtkShell::windows() const { return {windows_.begin(), windows_.end()}; }

Result<WindowPtr> GtkShell::create_window(WindowSpec params) {
  if (window(params.label)) return fail("ya hay una ventana con la etiqueta " + params.label);
  auto handle = std::make_shared<GtkWindowHandle>(*this, params.label, std::move(params.hooks));
  if (auto built = handle->build(params, web_context(), application_); !built) {
    return std::unexpected(built.error());
  }
  windows_.push_back(handle);
  return handle;
}

void GtkShell::forget(const GtkWindowHandle* handle) {
  std::erase_if(windows_, [&](const auto& h) { return h.get() == handle; });
}

void GtkShell::window_event(GtkWindowHandle& handle, WindowEventKind kind) {
  delegate_.on_window_event(*this, handle, kind);
}

GDBusConnection* GtkShell::session_bus() {
  if (!bus_) {
    GDBusConnection* shared =
        application_ ? g_application_get_dbus_connection(G_APPLICATION(application_)) : nullptr;
    bus_ = shared ? GObjectPtr<GDBusConnection>::share(shared)
                  : GObjectPtr<GDBusConnection>::adopt(
                        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }
  return bus_.get();
}

void GtkShell::emit_badge(std::optional<std::int64_t> count) {
  GDBusConnection* bus = session_bus();
  if (!bus) return;  // no session bus, no launcher to tell
  const std::string app_uri =
      "application://" + std::string(app_config().bundle_identifier) + ".desktop";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  // Launchers listen for this broadcast; nobody answers it, so a failure is simply dropped.
  (void)g_dbus_connection_emit_signal(bus, nullptr, "/com/pelmora/desktop",
                                      "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
}

void GtkShell::ask_notification_capabilities() {
  GDBusConnection* bus = session_bus();
  if (!bus || asked_capabilities_) return;
  asked_capabilities_ = true;
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // no server: nothing will be shown anyway
        GVariantIter* caps = nullptr;
        const char* cap = nullptr;
        bool markup = false;
        g_variant_get(reply, "(as)", &caps);
        while (g_variant_iter_loop(caps, "&s", &cap)) {
          markup = markup || g_strcmp0(cap, "body-markup") == 0;
        }
        g_variant_iter_free(caps);
        g_variant_unref(reply);
        static_cast<GtkShell*>(p)->body_markup_ = markup;
      },
      this);
}

void GtkShell::show_notification(std::string_view title, std::string_view body) {
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  ask_notification_capabilities();
  const std::string title_text(title);
  std::string body_text(body);
  if (body_markup_) {
    char* escaped = g_markup_escape_text(body_text.c_str(), static_cast<gssize>(body_text.size()));
    body_text = escaped;
    g_free(escaped);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(std::string(app_config().bundle_identifier).c_str()));
  const std::string app_name(app_config().product_name);
  // Asynchronous with no callback: the request is never waited for and its failure is ignored.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "",
                                       title_text.c_str(), body_text.c_str(), nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void GtkShell::open_external(std::string_view url) {
  const std::string uri(url);
  GdkDisplay* display = gdk_display_get_default();
  auto context =
      display ? GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display))
              : GObjectPtr<GdkAppLaunchContext>();
  // GIO finds the handler and starts it with the address as one argument, no shell in between;
  // the decision that asked must not wait, and a missing handler is nothing to report.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_error_free(error);
      },
      nullptr);
}

void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new std::function<void()>(std::move(task)),
                  free_task);
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task_once,
                     new std::function<void()>(std::move(task)), free_task);
}

std::optional<std::filesystem::path> GtkShell::user_dir(UserDir which) const {
  const char* dir = nullptr;
  switch (which) {
    case UserDir::config:
      dir = g_get_user_config_dir();
      break;
    case UserDir::downloads:
      dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      break;
    case UserDir::temporary:
      dir = g_get_tmp_dir();
      break;
  }
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

std::chrono::steady_clock::time_point GtkShell::now() const {
  // CLOCK_MONOTONIC on Linux: it stands still while the computer sleeps.
  return std::chrono::steady_clock::now();
}

void GtkShell::quit() {
  if (application_) g_application_quit(G_APPLICATION(application_));
}

int GtkShell::run(const char* program_name) {
  auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(
      std::string(app_config().bundle_identifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  application_ = application.get();
  GApplication* app = G_APPLICATION(application_);

  g_signal_connect(app, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     if (g_application_command_line_get_is_remote(line)) {
                       self->delegate_.on_second_launch(*self);
                       return 0;
                     }
                     if (auto started = self->delegate_.on_ready(*self); !started) {
                       std::fprintf(stderr, "%s\n", fatal_message(started.error()).c_str());
                       self->exit_status_ = 1;
                     }
                     return self->exit_status_;
                   }),
                   this);
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     self->delegate_.on_shutdown(*self);
                   }),
                   this);
  // Being asked to stop (log-out, kill) ends the application the same way as quitting does, so
  // the window geometry is kept.
  const auto stop = +[](gpointer p) -> gboolean {
    g_application_quit(G_APPLICATION(p));
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, stop, app);
  const guint interrupt = g_unix_signal_add(SIGINT, stop, app);

  int status = 0;
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "%s\n",
                 fatal_message(take_error(error, "no se pudo registrar la aplicación")).c_str());
    status = 1;
  } else {
    // Known before the first message arrives, so it is shown the way the server reads it.
    if (!g_application_get_is_remote(app)) ask_notification_capabilities();
    // Only the program name goes in: the application reads no options, and a later launch with
    // arguments must behave exactly like one without.
    char* argv[] = {const_cast<char*>(program_name), nullptr};
    status = g_application_run(app, 1, argv);
    if (exit_status_ != 0) status = exit_status_;
  }
  g_source_remove(term);
  g_source_remove(interrupt);
  application_ = nullptr;
  return status;
}

}  // namespace pelmora::gtk
