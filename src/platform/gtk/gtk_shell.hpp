#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "gobject_ptr.hpp"
#include "platform/shell.hpp"

namespace pelmora::gtk {

class GtkWindowHandle;

// The WebKitGTK 4.1 (GTK 3) shell. One per process; lives on the UI thread.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellDelegate& delegate);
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
  Result<WindowPtr> create_window(WindowSpec spec) override;
  void post(std::function<void()> task) override;
  std::optional<std::filesystem::path> user_dir(UserDir which) const override;
  std::chrono::steady_clock::time_point now() const override;
  void quit() override;

 private:
  friend class GtkWindowHandle;

  WebKitWebContext* web_context();
  void forget(const GtkWindowHandle* handle);
  void window_event(GtkWindowHandle& handle, WindowEventKind kind);

  ShellDelegate& delegate_;
  GtkApplication* application_ = nullptr;  // set while run() runs
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_;
  int exit_status_ = 0;
};

}  // namespace pelmora::gtk
