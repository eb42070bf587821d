#pragma once

// What the user may do with a file once its download has saved it: open it with the desktop's
// default application, or show it in its folder. Only a click or key of the user in the toast
// that announced it acts, only on that very file, and never to run a program.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "seam/shell.hpp"

namespace pelmora {

// Long enough to read the toast and reach for a button; the page stops the count while the
// pointer or the keyboard focus is in it.
inline constexpr std::chrono::milliseconds SAVED_TOAST_DURATION{10000};

// A click reaches the core through the page's process a moment after the window system
// delivered it; a choice that comes later than this after the last input is no click's.
inline constexpr std::chrono::milliseconds USER_INPUT_REACH{5000};

// How many saved downloads keep their actions: the latest ones, whose toasts may still show.
inline constexpr std::size_t SAVED_DOWNLOADS_KEPT = 64;

// Which file a path named when it was looked at: the same device and inode later means the
// same file, whatever was renamed or written meanwhile.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path, never through a link; none for anything else.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Whether the file at path could run as a program if the desktop opened it: anything with an
// execute bit, a name or content type of a program, a script, a desktop entry or a package that
// installs one. Also true for what is not a regular file or cannot be looked at.
bool could_run(const Shell& shell, const std::filesystem::path& path);

// The saved downloads whose toasts offer actions, each under a token drawn at random; the
// oldest go once there are more than SAVED_DOWNLOADS_KEPT. Safe from any thread.
class SavedDownloads {
 public:
  struct Entry {
    std::filesystem::path path;
    FileIdentity identity;
    std::string window_label;  // the window whose page shows the toast
    bool offer_open = false;
  };

  // A token never zero and never given to another entry kept.
  std::uint64_t add(Entry entry);
  std::optional<Entry> find(std::uint64_t token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::deque<std::uint64_t> order_;  // oldest first
};

// The application's one list: downloads end in one window and are announced in another.
SavedDownloads& saved_downloads();

// Whether a page at this address may offer the actions: only the service's own pages, whose
// scripts are the service's. Another site's page could lay its own content over the toast to
// steer a click; it keeps the toast without actions.
bool offers_download_actions(std::string_view page_url);

// Announces the file a download saved at path under name in page with its actions, when page
// shows the service; false, with nothing shown, when it does not or the file is no longer there.
bool announce_saved_download(Shell& shell, Window& page, SavedDownloads& saved,
                             const std::filesystem::path& path, std::string_view name);

// The user chose an action in a saved download's toast of window. Carried out only for a token
// of a toast shown in that window, chosen in a page of the service soon after a real input, on
// the very file its download saved; "Abrir" only where it was offered and the file still could
// not run. Anything else is dropped without a word: nobody but a page could have asked.
void handle_download_action(Shell& shell, Window& window, const SavedDownloads& saved,
                            const DownloadActionRequest& request);

}  // namespace pelmora
