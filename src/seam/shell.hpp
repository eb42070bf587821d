#pragma once

// The one seam between the platform-neutral core and a web-view shell (WebKitGTK today, AppKit
// later). The shell turns every engine and window-system event into the neutral values below,
// asks the core, and carries out the answer; it decides no policy of its own.
//
// Threads: unless a comment says otherwise, every call in either direction happens on the UI
// thread. Shell::post is the only call that is safe from any thread.
//
// The seam's values and interfaces, one concern a file: geometry.hpp, requests.hpp, window.hpp,
// menu.hpp and this file, the shell and the core as the shell sees it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seam/geometry.hpp"
#include "seam/menu.hpp"
#include "seam/requests.hpp"
#include "seam/result.hpp"
#include "seam/window.hpp"

namespace pelmora {

// The core's own mark on one system notification it asked for, handed back with the user's
// choice of that notification; the shell only carries it.
enum class NotificationTag : std::uint64_t {};

// How handing an address to the desktop ended: its handler started, the desktop has no
// handler for that kind of address, or the handler it named could not be started.
enum class ExternalOpenOutcome { opened, no_handler, failed };

// What the user asked of the pages' zoom: a step larger, a step smaller, or back to 100 %.
enum class ZoomChange { in, out, reset };

// The per-user configuration folder, the desktop's download folder (none when the desktop names
// none), the home folder and the system's temporary folder.
enum class UserDir { config, downloads, home, temporary };

class Shell {
 public:
  virtual ~Shell() = default;

  // The open window with this label, made by create_window; nullptr if there is none.
  virtual WindowPtr window(std::string_view label) const = 0;
  // The application's windows (only those made by create_window, never pop-ups of pages).
  virtual std::vector<WindowPtr> windows() const = 0;
  // Builds and shows a window; fails, leaving nothing behind, e.g. when the label is taken.
  virtual Result<WindowPtr> create_window(WindowSpec params) = 0;
  // The desktop's monitors as they are now, the primary one first; empty when the shell cannot
  // tell.
  virtual std::vector<Screen> screens() const = 0;
  // A system notification with a title and a plain-text body, attributed to the application.
  // Fire-and-forget: never waits for the notification service, and a failure is ignored. A
  // choice of it reaches ShellDelegate::on_notification_activated with tag.
  virtual void show_notification(std::string_view title, std::string_view body,
                                 NotificationTag tag) = 0;
  // Hands an address to the desktop's default handler for its scheme (the default browser for web
  // addresses), as one argument that no shell reads and that cannot pass for an option. Returns
  // at once; done, unless empty, runs later on the UI thread, once, with how it ended.
  virtual void open_external(std::string_view url,
                             std::function<void(ExternalOpenOutcome)> done) = 0;
  // The content types the desktop's type database gives the file at path, by its name and by its
  // first bytes (one type when both agree); empty when it cannot tell.
  virtual std::vector<std::string> content_types(const std::filesystem::path& path) const = 0;
  // Whether that database counts type as kind or as a kind of it (through subclasses, aliases).
  virtual bool is_kind_of(std::string_view type, std::string_view kind) const = 0;
  // The file opened by the desktop's default application for its type, or shown selected in the
  // desktop's file manager (its folder through the default handler where no file manager
  // answers), at the user's request in window. Fire-and-forget: a failure is ignored.
  virtual void open_file(Window& window, const std::filesystem::path& file) = 0;
  virtual void show_in_folder(Window& window, const std::filesystem::path& file) = 0;
  // Runs task later on the UI thread. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs task once on the UI thread when delay has passed on the monotonic clock of now(); a
  // timer of the event loop, so nothing wakes up before then.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual std::optional<std::filesystem::path> user_dir(UserDir which) const = 0;
  // What the engine appends to a download's path for the file it writes while the download is
  // in progress, next to the path itself (empty when it writes the path directly). A name is
  // only free for a download when both are.
  virtual std::string_view download_part_suffix() const = 0;
  // Monotonic; does not advance while the computer sleeps.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void quit() = 0;
  // The one maker of this shell's menus; lives as long as the shell.
  virtual MenuMaker& menu_maker() = 0;
  // Draws the pages of every application window at level (1 is 100 %): those open now at once,
  // and each made later from its first page. Pop-ups that pages open stay at 100 %.
  virtual void set_page_zoom(double level) = 0;
};

// The core as the shell sees it. All calls on the UI thread.
class ShellDelegate {
 public:
  virtual ~ShellDelegate() = default;

  // The event loop is ready: the start step. An error ends the application with its message.
  virtual Result<> on_ready(Shell& shell) = 0;
  // A later launch of the application handed over to this one (arguments are ignored).
  virtual void on_second_launch(Shell& shell) = 0;
  virtual void on_window_event(Shell& shell, Window& window, WindowEventKind kind) = 0;
  // A page called __DESKTOP_BRIDGE__.invoke. window is the application window whose top-level
  // document made the call and page_url that document's address, both as the engine knows them
  // (never as the page claims). The value resolves the page's promise (JSON text); an error
  // rejects it with its message.
  virtual Result<std::string> on_page_command(Shell& shell, Window& window,
                                              std::string_view page_url, std::string_view command,
                                              std::string_view args_json) = 0;
  // A custom menu item was activated, by pointer or by its shortcut, with the id it was made
  // with. Standard items never arrive here.
  virtual void on_menu_command(Shell& shell, std::string_view id) = 0;
  // The user chose one of the application's system notifications (its default action): the one
  // shown with tag. The token, when the notification server sent one, vouches for the user's
  // action to the desktop.
  virtual void on_notification_activated(Shell& shell, NotificationTag tag,
                                         std::optional<std::string> activation_token) = 0;
  // The user asked, in an application window, to zoom the pages (with the platform's zoom keys
  // or the wheel).
  virtual void on_zoom(Shell& shell, ZoomChange change) = 0;
  // The application is ending; windows may already be gone.
  virtual void on_shutdown(Shell& shell) = 0;
};

}  // namespace pelmora
