// The desktop services the shell offers the core: system notifications and the launcher badge
// over the session bus, and addresses handed to the desktop's default handler.

#include "core/base/config.hpp"
#include "gtk_shell.hpp"

namespace pelmora::gtk {

namespace {

// The window icon's picture in the notification format's raw image form, or null when there is
// none. It goes as "icon_data", which the notification format ranks below the icon name: a
// server shows it only where the installed icon theme has no icon of that name (a build run
// from its own tree), and the picture is the same logo either way.
GVariant* logo_icon_data() {
  static GVariant* const data = []() -> GVariant* {
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* logo = icons ? GDK_PIXBUF(icons->data) : nullptr;
    GVariant* made = nullptr;
    if (logo && gdk_pixbuf_get_colorspace(logo) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_bits_per_sample(logo) == 8) {
      const gsize size = gdk_pixbuf_get_byte_length(logo);
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(logo), size, 1);
      made = g_variant_ref_sink(
          g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(logo), gdk_pixbuf_get_height(logo),
                        gdk_pixbuf_get_rowstride(logo), gdk_pixbuf_get_has_alpha(logo), 8,
                        gdk_pixbuf_get_n_channels(logo), bytes));
    }
    g_list_free(icons);
    return made;
  }();
  return data;
}

}  // namespace

GDBusConnection* GtkShell::session_bus() {
  if (!bus_sought_) {
    bus_sought_ = true;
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

namespace {

constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";

// Whose answer a capabilities reply carries: a reply about an owner that has since been
// replaced says nothing about the server of the moment.
struct CapabilitiesQuestion {
  GtkShell* shell;
  unsigned generation;
};

// Likewise for the id a Notify reply carries: an id from an earlier owner names nothing now.
struct NotifyCall {
  GtkShell* shell;
  unsigned generation;
  NotificationTag tag;  // what a choice of the notification hands back to the core
};

bool reads_body_markup(GVariant* reply) {
  GVariantIter* caps = nullptr;
  const char* cap = nullptr;
  bool markup = false;
  g_variant_get(reply, "(as)", &caps);
  while (g_variant_iter_loop(caps, "&s", &cap)) {
    markup = markup || g_strcmp0(cap, "body-markup") == 0;
  }
  g_variant_iter_free(caps);
  return markup;
}

}  // namespace

GtkShell::NotificationServer::~NotificationServer() {
  if (watch) g_bus_unwatch_name(watch);
  if (release_waiting) g_source_remove(release_waiting);
  if (signals) g_dbus_connection_signal_unsubscribe(signal_bus, signals);
  if (cancellable) g_cancellable_cancel(cancellable.get());
}

void GtkShell::watch_notification_server() {
  GDBusConnection* bus = session_bus();
  if (!bus || notification_server_.watch) return;
  notification_server_.cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Servers come and go while the application runs (a desktop session starting late, a daemon
  // replaced by another), and each may read bodies differently: every change of owner is asked
  // about again.
  notification_server_.watch = g_bus_watch_name_on_connection(
      bus, NOTIFICATIONS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer p) {
        static_cast<GtkShell*>(p)->notification_server_changed(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer p) {
        static_cast<GtkShell*>(p)->notification_server_changed(nullptr);
      },
      this, nullptr);
}

void GtkShell::notification_server_changed(const char* owner) {
  NotificationServer& server = notification_server_;
  server.owner_known = true;
  server.owner = owner ? owner : "";
  ++server.generation;
  server.body_markup.reset();
  // Ids are the owner's own: those of an owner that left name nothing the next one shows.
  server.shown.clear();
  listen_to_notification_server();
  if (!server.owner.empty()) {
    ask_notification_capabilities();
  } else if (!server.waiting.empty() && !server.release_waiting) {
    // With nobody holding the name there is nobody to wait for, and what waited goes out
    // escaped. Not at once: when the name changes hands the new owner is reported right after
    // this, and then what waited is the new owner's to answer for.
    server.release_waiting = g_idle_add(
        [](gpointer p) {
          auto* shell = static_cast<GtkShell*>(p);
          shell->notification_server_.release_waiting = 0;
          shell->send_waiting_notifications();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void GtkShell::listen_to_notification_server() {
  NotificationServer& server = notification_server_;
  if (server.signals) g_dbus_connection_signal_unsubscribe(server.signal_bus, server.signals);
  server.signals = 0;
  if (server.owner.empty()) return;
  server.signal_bus = session_bus();
  // Only the owner of the moment speaks for our notifications: anyone else on the bus could send
  // the same signals.
  server.signals = g_dbus_connection_signal_subscribe(
      server.signal_bus, server.owner.c_str(), NOTIFICATIONS_INTERFACE, nullptr, NOTIFICATIONS_PATH,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
         GVariant* parameters,
         gpointer p) { static_cast<GtkShell*>(p)->notification_signal(signal, parameters); },
      this, nullptr);
}

void GtkShell::notification_signal(const char* signal, GVariant* parameters) {
  NotificationServer& server = notification_server_;
  const char* text = nullptr;
  guint32 id = 0;
  guint32 reason = 0;
  if (g_strcmp0(signal, "ActivationToken") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (auto found = server.shown.find(id); found != server.shown.end()) found->second.token = text;
  } else if (g_strcmp0(signal, "ActionInvoked") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    auto found = server.shown.find(id);
    if (found == server.shown.end() || g_strcmp0(text, "default") != 0) return;
    // A token vouches for one activation only.
    std::optional<std::string> token = std::exchange(found->second.token, std::nullopt);
    delegate_.on_notification_activated(*this, found->second.tag, std::move(token));
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    // Expired, dismissed or closed by the server: nothing to do but forget it.
    g_variant_get(parameters, "(uu)", &id, &reason);
    server.shown.erase(id);
  }
}

void GtkShell::ask_notification_capabilities() {
  NotificationServer& server = notification_server_;
  // Asked of the owner itself, so the answer is about the very server that was seen. A server
  // that does not answer within the bus's usual time limit is taken to read markup, so what
  // waits for it goes out escaped rather than pile up; an owner that leaves without replying
  // is answered for by the bus at once, and the next owner is asked in turn.
  g_dbus_connection_call(
      session_bus(), server.owner.c_str(), NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE,
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
      server.cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer p) {
        const auto* question = static_cast<CapabilitiesQuestion*>(p);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool shell_gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (!shell_gone) {
          NotificationServer& asked = question->shell->notification_server_;
          if (question->generation == asked.generation) {
            // A server that cannot say is taken to read markup: escaped text is at worst shown
            // with its entities, never read as markup.
            asked.body_markup = reply ? reads_body_markup(reply) : true;
            question->shell->send_waiting_notifications();
          }
        }
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        delete question;
      },
      new CapabilitiesQuestion{this, server.generation});
}

void GtkShell::show_notification(std::string_view title, std::string_view body,
                                 NotificationTag tag) {
  if (!session_bus()) return;
  watch_notification_server();
  notification_server_.waiting.push_back({std::string(title), std::string(body), tag});
  send_waiting_notifications();
}

void GtkShell::send_waiting_notifications() {
  NotificationServer& server = notification_server_;
  GDBusConnection* bus = session_bus();
  // Until the watch has reported, and while the owner's answer is on its way, notifications
  // wait in the order they were asked for.
  if (!bus || !server.owner_known || (!server.owner.empty() && !server.body_markup)) return;
  const bool markup = server.owner.empty() || *server.body_markup;
  // Escaped text is harmless whoever shows it, so it goes to whoever holds the name by then;
  // text left as it is goes only to the server that said it shows bodies as plain text.
  const std::string destination = markup ? std::string(NOTIFICATIONS_NAME) : server.owner;
  const std::string app_name(app_config().product_name);
  const std::string desktop_entry(app_config().bundle_identifier);
  while (!server.waiting.empty()) {
    auto [title, body, tag] = std::move(server.waiting.front());
    server.waiting.pop_front();
    if (markup) {
      char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry.c_str()));
    if (GVariant* icon = logo_icon_data()) g_variant_builder_add(&hints, "{sv}", "icon_data", icon);
    // A click on the notification is its default action: it brings the application forward.
    const char* actions[] = {"default", "Abrir", nullptr};
    // Asynchronous: never waited for. The reply only tells which id to listen for; a failure
    // leaves nothing to listen for and is dropped.
    g_dbus_connection_call(
        bus, destination.c_str(), NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Notify",
        g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, desktop_entry.c_str(),
                      title.c_str(), body.c_str(), actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, server.cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer p) {
          const auto* call = static_cast<NotifyCall*>(p);
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          const bool shell_gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (reply && !shell_gone) {
            NotificationServer& answered = call->shell->notification_server_;
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            if (call->generation == answered.generation) {
              answered.shown.try_emplace(id, NotificationServer::Shown{call->tag, std::nullopt});
            }
          }
          if (reply) g_variant_unref(reply);
          if (error) g_error_free(error);
          delete call;
        },
        new NotifyCall{this, server.generation, tag});
  }
}

void GtkShell::open_external(std::string_view url, std::function<void(ExternalOpenOutcome)> done) {
  const std::string uri(url);
  GdkDisplay* display = gdk_display_get_default();
  auto context =
      display ? GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display))
              : GObjectPtr<GdkAppLaunchContext>();
  // GIO finds the handler and starts it with the address as one argument, no shell in between;
  // the decision that asked must not wait, so how it went is told later.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(ExternalOpenOutcome)>> told(
            static_cast<std::function<void(ExternalOpenOutcome)>*>(p));
        GError* error = nullptr;
        ExternalOpenOutcome outcome = ExternalOpenOutcome::opened;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          // GIO says "not supported" when nothing on the desktop takes that kind of address.
          outcome = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                        ? ExternalOpenOutcome::no_handler
                        : ExternalOpenOutcome::failed;
          g_error_free(error);
        }
        if (*told) (*told)(outcome);
      },
      new std::function<void(ExternalOpenOutcome)>(std::move(done)));
}

}  // namespace pelmora::gtk
