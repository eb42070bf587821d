#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"
#include "graphics.hpp"
#include "gtk_menu.hpp"
#include "seam/shell.hpp"

namespace pelmora::gtk {

class GtkWindowHandle;

// The WebKitGTK 4.1 (GTK 3) shell. One per process; lives on the UI thread.
class GtkShell final : public Shell {
 public:
  // extension_dir holds the web-process extension that gives pages the bridge.
  GtkShell(ShellDelegate& delegate, std::filesystem::path extension_dir);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Becomes the single instance (or hands over to it), runs the event loop until the
  // application ends, and returns the process exit status. GTK must be initialised.
  int run(const char* program_name);

  // The engine view of a window of this shell (test harnesses evaluate scripts through it).
  static WebKitWebView* web_view(const Window& window);

  WindowPtr window(std::string_view label) const override;
  std::vector<WindowPtr> windows() const override;
  Result<WindowPtr> create_window(WindowSpec params) override;
  std::vector<Screen> screens() const override;
  void show_notification(std::string_view title, std::string_view body,
                         NotificationTag tag) override;
  void open_external(std::string_view url, std::function<void(ExternalOpenOutcome)> done) override;
  std::vector<std::string> content_types(const std::filesystem::path& path) const override;
  bool is_kind_of(std::string_view type, std::string_view kind) const override;
  void open_file(Window& window, const std::filesystem::path& file) override;
  void show_in_folder(Window& window, const std::filesystem::path& file) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::optional<std::filesystem::path> user_dir(UserDir which) const override;
  std::string_view download_part_suffix() const override;
  std::chrono::steady_clock::time_point now() const override;
  void quit() override;
  MenuMaker& menu_maker() override { return menus_; }
  void set_page_zoom(double level) override;

 private:
  friend class GtkWindowHandle;
  friend class GtkMenuMaker;

  WebKitWebContext* web_context();
  // The engine settings every application window shares: the rendering path is chosen once.
  WebKitSettings* web_settings();
  GDBusConnection* session_bus();
  void emit_badge(std::optional<std::int64_t> count);
  // Notifications follow the server that holds the name at the moment, asked on every change
  // of owner how it reads bodies; see desktop_services.cpp.
  void watch_notification_server();
  void notification_server_changed(const char* owner);
  void ask_notification_capabilities();
  void send_waiting_notifications();
  // What the owner says about our notifications: chosen, closed, or a token ahead of a choice.
  void listen_to_notification_server();
  void notification_signal(const char* signal, GVariant* parameters);
  void forget(const GtkWindowHandle* handle);
  // A window has shown its first page. Whatever no first page needs waits for this, so that
  // the first window shows as soon as its page process can draw it.
  void first_page_shown();
  void window_event(GtkWindowHandle& handle, WindowEventKind kind);

  ShellDelegate& delegate_;
  std::filesystem::path extension_dir_;
  GObjectPtr<GDBusConnection> bus_;
  // Asked once: a session without a bus does not grow one, and every notice would otherwise
  // try to connect again.
  bool bus_sought_ = false;
  // The notification server as last seen on the session bus. A candidate's text is escaped for
  // a server that reads markup in the body, and for one that cannot say whether it does.
  struct NotificationServer {
    NotificationServer() = default;
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;
    ~NotificationServer();  // ends the watch; an answer still on its way is then dropped

    guint watch = 0;
    bool owner_known = false;  // the watch has reported at least once
    std::string owner;         // the owner's unique name; empty while nobody holds the name
    // One more at every change of owner, so that a late answer about an earlier one is dropped.
    unsigned generation = 0;
    std::optional<bool> body_markup;  // the owner's answer, once given
    GObjectPtr<GCancellable> cancellable;
    guint release_waiting = 0;  // sends what waited when the name was left without an owner
    // Each notification asked for before the answer came, oldest first.
    struct Waiting {
      std::string title;
      std::string body;
      NotificationTag tag;
    };
    std::deque<Waiting> waiting;
    GDBusConnection* signal_bus = nullptr;  // the shell's bus_, which outlives this
    guint signals = 0;                      // subscription to the current owner's signals
    // Ids the current owner gave our notifications still on screen, each with the core's tag
    // and the activation token the owner sent for it, if any.
    struct Shown {
      NotificationTag tag;
      std::optional<std::string> token;
    };
    std::map<guint32, Shown> shown;
  };
  NotificationServer notification_server_;
  GtkApplication* application_ = nullptr;  // set while run() runs
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  // Which graphics the computer has, asked on a thread of its own from the start: loading the
  // graphics drivers to find out takes tens of milliseconds, which the first window's
  // settings would otherwise wait for on the UI thread.
  std::future<Graphics> graphics_;
  bool spelling_on_ = false;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_;
  int exit_status_ = 0;
  double page_zoom_ = 1.0;
  GtkMenuMaker menus_{*this};
};

}  // namespace pelmora::gtk
