#pragma once

// An application window as the core sees it: what it is built from, the hooks through which its
// pages ask the core, and what the core may ask of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "seam/geometry.hpp"
#include "seam/requests.hpp"
#include "seam/result.hpp"

namespace pelmora {

class Window;

// Per-window hooks. An empty slot means the engine's default behaviour. Called on the UI thread,
// synchronously while the engine waits: they must answer at once.
struct WindowHooks {
  // Before every navigation of the page or one of its frames.
  std::function<NavigationDecision(const NavigationRequest& request)> decide_navigation;
  // When a page asks for a new window. Allowed, it opens as a pop-up: a plain window of the
  // shell's own that shares the session, with none of these hooks and not among
  // Shell::windows(), that keeps the application running while it is open.
  std::function<NavigationDecision(const NewWindowRequest& request)> decide_new_window;
  // Once per allowed pop-up, just before it first shows: its outer top-left corner and its size
  // (without the window system's frame), in logical pixels. Empty: the engine's own geometry.
  std::function<LogicalRect(const PopUpPlacementRequest& request)> place_pop_up;
  // When the document title of the top frame changes.
  std::function<void(Window&, std::string_view title)> title_changed;
  // A download started by this window's page (or by a pop-up it opened, even once this window
  // has closed) is about to write its first byte. id is the download's own; url is its request
  // address; only the last component of proposed_path (the name the engine suggests) counts. The
  // answer is the path to save to, which the core has already claimed by creating an empty file
  // there; the shell lets the engine write over that file (and nothing else). Nothing cancels the
  // download. An empty slot leaves every download to the engine.
  std::function<std::optional<std::filesystem::path>(Window&, DownloadId id, std::string_view url,
                                                     const std::filesystem::path& proposed_path)>
      download_requested;
  // Exactly once for each download that download_requested saw, cancelled ones included, when
  // it has finished or failed, with the same id and url. window may have closed since.
  std::function<void(Window&, DownloadId id, std::string_view url, const DownloadOutcome& outcome)>
      download_ended;
  // A choice in a saved download's toast (Window::show_saved_download) of this window's page.
  std::function<void(Window&, const DownloadActionRequest& request)> download_action;
  // The top frame's load ended without its page. The answer is a page to show instead, or none:
  // nothing more happens (the engine shows no page of its own either).
  std::function<std::optional<PageInstead>(const LoadFailure& failure)> load_failed;
  // The process that ran the window's pages has ended (crashed, ran out of memory, was killed).
  // The answer is carried out at once.
  std::function<PageRecovery(const PageProcessEnd& end)> page_process_ended;
  // A page of the window, or of a pop-up it opened, asks for a powerful feature, or asks what
  // such a request would get (navigator.permissions.query: "granted" or "denied"). A request
  // for several (a camera with its microphone) is allowed only when each of them is.
  std::function<PermissionAnswer(PermissionKind kind)> decide_permission;
  // A print asked of the window's page, or of a pop-up it opened: true shows the desktop's print
  // dialog for it. Empty: nothing is printed.
  std::function<bool(const PrintRequest& request)> decide_print;
};

// Everything the shell needs to build one application window.
struct WindowSpec {
  std::string label;
  std::string url;  // absolute: the local origin or the service
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  // Where the window's outer top-left corner goes at creation; none: where the window system
  // puts it.
  std::optional<LogicalPoint> position;
  Rgba background;  // window and web view, before and around page content
  // Runs in the top frame only, at the start of every document, before the document's scripts.
  std::string init_script;
  WindowHooks hooks;
};

// A window made through the shell. Handles stay valid after the window is gone; every request on
// a closed window then fails with an error and does nothing.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // Address shown by the top frame.
  virtual Result<std::string> url() const = 0;
  virtual Result<bool> has_focus() const = 0;
  // Fire-and-forget: queued for the page, never waited for.
  virtual Result<> eval(std::string_view script) = 0;
  virtual Result<> load(std::string_view url) = 0;
  virtual Result<> set_title(std::string_view title) = 0;
  virtual Result<PhysicalPoint> outer_position() const = 0;
  virtual Result<double> scale_factor() const = 0;
  // The monitor that shows most of the window.
  virtual Result<Screen> screen() const = 0;
  virtual Result<> move_to(PhysicalPoint where) = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> show() = 0;
  virtual Result<> focus() = 0;
  // As focus(), vouched for by an activation token the desktop handed over with the user's
  // action, so that focus-stealing prevention lets the window through.
  virtual Result<> focus_with_token(std::string_view activation_token) = 0;
  virtual Result<> close() = 0;
  // The geometry as the window-geometry file records it, and its restoration at creation.
  // The unread count on the application's launcher icon, set through this window; nothing removes
  // it. The badge is application-wide.
  virtual Result<> set_badge(std::optional<std::int64_t> count) = 0;
  // Asks the desktop to mark the window as wanting the user's attention (a taskbar or panel
  // highlights it), or to stop; the mark stays until asked to stop.
  virtual Result<> set_attention(bool wanted) = 0;
  virtual Result<WindowGeometry> geometry() const = 0;
  virtual Result<> restore_geometry(const WindowGeometry& geometry) = 0;
  // Shows a saved download's toast in the page's top document, where no script of the page can
  // reach its actions; the user's choice comes back through WindowHooks::download_action.
  virtual Result<> show_saved_download(const SavedDownloadToast& toast) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

enum class WindowEventKind {
  focus_gained,
  geometry_changed,  // moved, resized, maximised, made full screen and back
  close_requested,   // the user asked to close; the window still exists
};

}  // namespace pelmora
