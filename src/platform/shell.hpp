#pragma once

// The one seam between the platform-neutral core and a web-view shell (WebKitGTK today, AppKit
// later). The shell turns every engine and window-system event into the neutral values below,
// asks the core, and carries out the answer; it decides no policy of its own.
//
// Threads: unless a comment says otherwise, every call in either direction happens on the UI
// thread. Shell::post is the only call that is safe from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace pelmora {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A point and a rectangle in logical pixels of the desktop's coordinate space, the one that
// window positions (and WindowGeometry's x and y) are given in.
struct LogicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const LogicalPoint&) const = default;
};

struct LogicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const LogicalRect&) const = default;
};

// One monitor of the desktop: the whole of it, and its work area, the part that windows may
// cover (the rest belongs to the desktop's panels and docks; without any, the two are equal).
struct Screen {
  LogicalRect bounds;
  LogicalRect work_area;

  bool operator==(const Screen&) const = default;
};

// What the window-geometry file keeps of a window: inner size in logical pixels, outer position
// (and the one before it) in the window system's coordinates, and the four state flags.
struct WindowGeometry {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

// The answer to a navigation (allow or refuse) and to a new-window request (allow or deny, which
// is refuse here).
enum class NavigationDecision { allow, refuse };

// The documents behind a request of a window's page: the origin of each document the page held
// when it asked (its top document first, then its frames', then those of pop-ups it opened,
// which can navigate it), as the engine computed them, never as a page says; an empty origin for
// a document whose origin the engine keeps from the page's top document (another site's). Empty
// as a whole when the shell cannot tell, as before a new page has been looked at.
using PageOrigins = std::vector<std::string>;

// A navigation of a window's page or of one of its frames.
struct NavigationRequest {
  std::string_view url;  // the address to load, as the engine writes it
  // Whether the person at the page asked for it (a click or a key, or a script that ran
  // because of one), as the engine judges it; false for a page's scripts acting on their own.
  bool user_gesture = false;
  PageOrigins page_origins;
};

// A page's request for a new window (window.open, a link aimed at a new window).
struct NewWindowRequest {
  std::string_view url;  // the address asked for, as the engine writes it
  // As for NavigationRequest.
  bool user_gesture = false;
  PageOrigins page_origins;
};

// What a page asked of the place and size of a window it opened (window.open's left, top,
// width and height, in CSS pixels, which are logical pixels): each part only when given.
struct AskedWindowGeometry {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
};

// Where a pop-up that a page opened (a window the new-window decision allowed) is to appear.
struct PopUpPlacementRequest {
  AskedWindowGeometry asked;
  // The outer position and the size of the window whose page opened it; none when unknown.
  std::optional<LogicalRect> opener;
  // The work area of the monitor that shows the opener; none when unknown.
  std::optional<LogicalRect> work_area;
  // Windows open before this one: the application's and other pop-ups.
  std::size_t open_windows = 0;
};

class Window;

// One download, from its start to its end: the shell gives each download the engine starts an id
// of its own, never given to another download while the application runs, and passes it to both
// download hooks. Two downloads of the same address at once are two ids.
enum class DownloadId : std::uint64_t {};

// How a download ended, as the engine reports it.
struct DownloadOutcome {
  // The engine's own verdict: it finished (true) or failed or was cancelled (false).
  bool finished = false;
  // Bytes written to the file.
  std::uint64_t received = 0;
  // The length of the body as it arrives, when the response announced one (Content-Length with
  // no content coding); none when it cannot be known in advance.
  std::optional<std::uint64_t> announced;
};

// What the user may do with a file a download saved, from the toast that announces it.
enum class DownloadAction { open, show_in_folder };

// The toast of a saved download with its actions: "Mostrar en la carpeta" always, "Abrir" when
// offer_open is set. token names the file to the core alone; no page script ever sees it.
struct SavedDownloadToast {
  std::string text;
  std::chrono::milliseconds duration{0};
  std::uint64_t token = 0;
  bool offer_open = false;
};

// The user chose an action in a saved download's toast.
struct DownloadActionRequest {
  std::uint64_t token = 0;  // the toast's
  DownloadAction action = DownloadAction::show_in_folder;
  // The address of the document that showed the toast, read from that document itself.
  std::string_view page_url;
  // When the window system last delivered a press or release of a pointer button or key to the
  // window's page, and no earlier request was given it; none when there was no such input.
  std::optional<std::chrono::steady_clock::time_point> user_input;
};

// The core's own mark on one system notification it asked for, handed back with the user's
// choice of that notification; the shell only carries it.
enum class NotificationTag : std::uint64_t {};

// How handing an address to the desktop ended: its handler started, the desktop has no
// handler for that kind of address, or the handler it named could not be started.
enum class ExternalOpenOutcome { opened, no_handler, failed };

// Why a load of a window's top frame ended without its page, in no engine's own terms.
enum class LoadFailureCause {
  cancelled,              // stopped, or given up for another load
  handled_elsewhere,      // the response went to a download (or another handler) instead
  refused,                // the engine or the application would not load the address
  name_not_resolved,      // no host has that name
  no_connection,          // the host could not be reached: refused, unreachable, cut, timed out
  untrusted_certificate,  // the host's certificate is not one the engine trusts
  other,
};

struct LoadFailure {
  std::string_view url;  // the address that did not load
  LoadFailureCause cause = LoadFailureCause::other;
  bool committed = false;  // it failed after its page had begun to show
  // The address of the window's current history entry (the page it shows); empty when none.
  std::string_view shown;
};

// A page to show in a window instead of one it could not show: as a new entry of the window's
// history, or (replace) in place of its current one.
struct PageInstead {
  std::string url;
  bool replace = false;

  bool operator==(const PageInstead&) const = default;
};

// The process that ran a window's pages has ended, leaving the window empty.
struct PageProcessEnd {
  // The address of the window's current history entry; empty when it has none yet.
  std::string_view shown;
  // The address the window showed or was loading when it ended (the engine's active address);
  // empty when none.
  std::string_view active;
  // Whether the current entry was asked for with GET, its top frame and every frame in it, so
  // that asking again sends nothing (a form sent with POST and answered by a redirect ends in
  // a GET). False when any of them was the answer to a request with a body, which a reload of
  // the entry would send again, and whenever the shell cannot tell.
  bool shown_by_get = false;
};

// How a window gets a page again after its page process ended: nothing, a reload of its current
// history entry (in a new process), or a load of url.
struct PageRecovery {
  enum class Action { nothing, reload, load };
  Action action = Action::nothing;
  std::string url;

  bool operator==(const PageRecovery&) const = default;
};

// A powerful feature that a page asks the engine for, in no engine's own terms.
enum class PermissionKind {
  geolocation,
  notifications,
  camera,
  microphone,
  screen_capture,
  clipboard_read,
  pointer_lock,
  device_info,          // names and identities of the cameras and microphones
  website_data_access,  // an embedded site's own cookies and storage (storage access)
  screen_wake_lock,
  media_key_system,  // a system for encrypted media
  media_plugins,     // installing what a medium needs to play
  other,             // anything the shell cannot name
};

enum class PermissionAnswer { allow, deny };

// What the user asked of the pages' zoom: a step larger, a step smaller, or back to 100 %.
enum class ZoomChange { in, out, reset };

// A print of what a window (or a pop-up it opened) shows: the person's own key, or the page's
// window.print().
struct PrintRequest {
  bool by_person_key = false;  // the window's print key, not the page
  // The person clicked or pressed a key in that page since its last print dialog showed (or
  // since the window opened), as the window system delivered it: nothing a page can make up.
  bool input_since_last_dialog = false;
  bool dialog_open = false;  // a print dialog of the application is showing
  PageOrigins page_origins;  // as for NavigationRequest
};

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

// The per-user configuration folder, the desktop's download folder (none when the desktop names
// none), the home folder and the system's temporary folder.
enum class UserDir { config, downloads, home, temporary };

// Menu items whose action and keyboard shortcut are the platform's own; only their label comes
// from the core.
enum class MenuRole {
  about,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_fullscreen,
  minimize,
  zoom,
  close_window,
};

// What the about panel is told, and nothing else.
struct AboutPanel {
  std::string name;
  std::string version;
};

// The label of a menu, item or submenu, and its access key: the byte offset in text of the
// character that picks the entry from the keyboard (shown underlined where the platform has such
// keys); none for no key.
struct MenuLabel {
  std::string_view text;
  std::optional<std::size_t> access_key;
};

// An item, submenu or menu bar made by a MenuMaker. Destroying the handle releases what was
// made; handing it to make_submenu, make_menubar or install_menubar passes that duty on, whatever
// the call answers.
class MenuPart {
 public:
  virtual ~MenuPart() = default;
};

using MenuPartPtr = std::unique_ptr<MenuPart>;

// The platform's menu-making operations. Each answers the part it made or the platform's error,
// after which nothing of that call stays behind. Only parts made by the same maker may be passed
// back to it. Activating a custom item reaches ShellDelegate::on_menu_command with its id.
class MenuMaker {
 public:
  virtual ~MenuMaker() = default;

  // about is given for MenuRole::about only.
  virtual Result<MenuPartPtr> make_standard(MenuRole role, MenuLabel label,
                                            std::optional<AboutPanel> about) = 0;
  // accelerator as the core writes it ("CmdOrCtrl+Shift+H"), or none.
  virtual Result<MenuPartPtr> make_custom(std::string_view id, MenuLabel label, bool enabled,
                                          std::optional<std::string_view> accelerator) = 0;
  virtual Result<MenuPartPtr> make_separator() = 0;
  virtual Result<MenuPartPtr> make_submenu(MenuLabel label, bool enabled,
                                           std::vector<MenuPartPtr> items) = 0;
  virtual Result<MenuPartPtr> make_menubar(std::vector<MenuPartPtr> submenus) = 0;
  // Makes bar the application's one menu bar, shown for every application window and with its
  // shortcuts working in each of them. Called once.
  virtual Result<> install_menubar(MenuPartPtr bar) = 0;
};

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
