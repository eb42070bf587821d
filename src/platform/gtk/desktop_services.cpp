// The desktop services the shell offers the core: system notifications and the launcher badge
// over the session bus, and addresses handed to the desktop's default handler.

#include "app/config.hpp"
#include "gtk_shell.hpp"

namespace pelmora::gtk {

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

}  // namespace pelmora::gtk
