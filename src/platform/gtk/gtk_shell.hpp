#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "gobject_ptr.hpp"
#include "gtk_menu.hpp"
#include "platform/shell.hpp"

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
  void show_notification(std::string_view title, std::string_view body) override;
  void open_external(std::string_view url) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::optional<std::filesystem::path> user_dir(UserDir which) const override;
  std::chrono::steady_clock::time_point now() const override;
  void quit() override;
  MenuMaker& menu_maker() override { return menus_; }

  std::string_view download_part_suffix() const override;
 private:
  friend class GtkWindowHandle;
  friend class GtkMenuMaker;

  WebKitWebContext* web_context();
  // The engine settings every application window shares: the rendering path is chosen once.
  WebKitSettings* web_settings();
  GDBusConnection* session_bus();
  void emit_badge(std::optional<std::int64_t> count);
  void ask_notification_capabilities();
  void forget(const GtkWindowHandle* handle);
  void window_event(GtkWindowHandle& handle, WindowEventKind kind);

  ShellDelegate& delegate_;
  std::filesystem::path extension_dir_;
  GObjectPtr<GDBusConnection> bus_;
  // Until the notification server says otherwise it is assumed to read markup in the body, so a
  // candidate's text is escaped rather than risk it being shown as markup.
  bool body_markup_ = true;
  bool asked_capabilities_ = false;
  GtkApplication* application_ = nullptr;  // set while run() runs
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_;
  int exit_status_ = 0;
  GtkMenuMaker menus_{*this};
};

}  // namespace pelmora::gtk
