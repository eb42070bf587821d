// The desktop's handling of files that the shell offers the core: what type the desktop takes a
// file for, opening it with the desktop's default application, and showing it in the desktop's
// file manager.

#include <fcntl.h>
#include <unistd.h>

#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <string>

#include "gtk_download_actions.hpp"
#include "gtk_shell.hpp"

namespace pelmora::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr const char* FILE_MANAGER_INTERFACE = "org.freedesktop.FileManager1";

// As much of a file as the type database looks at to tell its type by its content.
constexpr std::size_t SNIFFED_BYTES = 4096;

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// The first bytes of the file at path; empty when it cannot be read. Never through a link, and
// never waits for a pipe put there meanwhile.
std::string first_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes(SNIFFED_BYTES, '\0');
  const ssize_t got = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The desktop's default application for the address, started by GIO as one argument and no
// shell, with the time of the user's input so that the desktop lets its window come forward.
void launch_default(const std::string& uri, guint32 input_time) {
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  if (context) gdk_app_launch_context_set_timestamp(context, input_time);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // No program for it, or one that would not start: nothing to report to anyone.
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_error_free(error);
      },
      nullptr);
  if (context) g_object_unref(context);
}

// The startup id that file managers take the user's time from (the "_TIME" suffix read by X11
// window managers); none where the desktop is no X11 one or the time is unknown.
std::string startup_id(guint32 input_time) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || input_time == GDK_CURRENT_TIME) return {};
  static unsigned sequence = 0;
  return "pelmora-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence) + "_TIME" +
         std::to_string(input_time);
}

struct FolderInstead {
  std::string folder_uri;
  guint32 input_time;
};

}  // namespace

std::vector<std::string> GtkShell::content_types(const fs::path& path) const {
  std::vector<std::string> types;
  const auto add = [&](gchar* type) {
    if (type && std::ranges::find(types, type) == types.end()) types.emplace_back(type);
    g_free(type);
  };
  add(g_content_type_guess(path.filename().c_str(), nullptr, 0, nullptr));
  const std::string bytes = first_bytes(path);
  add(g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                           nullptr));
  return types;
}

bool GtkShell::is_kind_of(std::string_view type, std::string_view kind) const {
  return g_content_type_is_a(std::string(type).c_str(), std::string(kind).c_str()) != FALSE;
}

void GtkShell::open_file(Window& window, const fs::path& file) {
  const std::string uri = file_uri(file);
  WebKitWebView* view = web_view(window);
  if (!uri.empty()) launch_default(uri, view ? last_input_time(view) : GDK_CURRENT_TIME);
}

void GtkShell::show_in_folder(Window& window, const fs::path& file) {
  const std::string uri = file_uri(file);
  const std::string folder = file_uri(file.parent_path());
  if (uri.empty() || folder.empty()) return;
  WebKitWebView* view = web_view(window);
  const guint32 time = view ? last_input_time(view) : GDK_CURRENT_TIME;
  GDBusConnection* bus = session_bus();
  if (!bus) {
    launch_default(folder, time);
    return;
  }
  // The file manager that owns the name (or that the bus starts for it) opens the folder with the
  // file selected. Where nobody answers, the folder alone goes to its default handler.
  const std::array<const char*, 2> items{uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_INTERFACE, "ShowItems",
      g_variant_new("(^ass)", items.data(), startup_id(time).c_str()), G_VARIANT_TYPE("()"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* instead = static_cast<FolderInstead*>(p);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_error_free(error);
          launch_default(instead->folder_uri, instead->input_time);
        }
        delete instead;
      },
      new FolderInstead{folder, time});
}

}  // namespace pelmora::gtk
