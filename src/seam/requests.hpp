#pragma once

// What pages and the engine ask of the core through a window's hooks, and the core's answers,
// in no engine's own terms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "seam/geometry.hpp"

namespace pelmora {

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

}  // namespace pelmora
