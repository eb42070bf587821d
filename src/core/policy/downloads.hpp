#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/policy/download_actions.hpp"
#include "core/policy/download_names.hpp"
#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::chrono::milliseconds START_TOAST_DURATION{2500};
inline constexpr std::chrono::milliseconds END_TOAST_DURATION{4000};

std::string download_start_text(std::string_view name);
std::string download_success_text(std::string_view name);
std::string download_failure_text(std::string_view name);

// Claims a path in folder for a download named after base_name (fitted by fit_download_name) by
// creating an empty file there exclusively (a link counts as taken and is never followed): the
// plain name, else the first free numbered name up to MAX_DOWNLOAD_NUMBER. A name whose part file
// (the name followed by part_suffix, which the engine writes first) exists counts as taken too.
// When the folder's file system refuses the name itself (too long for it, or with characters it
// does not take) for the file or its part file, the same once more with portable_download_name
// of it. Nothing when no name can be claimed: every one is taken (the only one left would
// replace a file the user has), the portable name is refused too, or the folder refuses new
// files. The answer always names an entry directly inside folder.
std::optional<std::filesystem::path> claim_download_path(const std::filesystem::path& folder,
                                                         std::string_view base_name,
                                                         std::string_view part_suffix = {});

// Whether a download that ended this way delivered the whole file: the engine says it finished
// and, where the response announced a length, every byte of it arrived.
bool download_complete(const DownloadOutcome& outcome);

// Removes what a download that did not complete left at the path it claimed: its empty
// placeholder or the part of a transfer cut short (a regular file of exactly the received
// size). Anything else found there is not the download's and stays.
void remove_unfinished_download(const std::filesystem::path& path, std::uint64_t received);

// The downloads of one window that have started and not yet ended, each under its own id: a
// download's end finds its own record whatever other downloads of the same address are doing.
class PendingDownloads {
 public:
  struct Entry {
    std::string display_name;
    std::optional<std::filesystem::path> path;  // the path claimed for it, if one was
  };

  // A start under an id already pending keeps the first record.
  void add(DownloadId id, Entry entry);
  // Removes and returns the record of the download id.
  std::optional<Entry> take(DownloadId id);

 private:
  std::mutex mutex_;
  std::map<DownloadId, Entry> entries_;
};

// Shows a toast in the window's page, if the page has the page script; the outcome is ignored.
void show_toast(Window& window, std::string_view text, std::chrono::milliseconds duration);

// The window whose page announces a download of window: window itself while it is open, else
// the main window; nothing when neither is open (the toast is then lost).
WindowPtr toast_window(Shell& shell, Window& window);

// A download in window is about to start. The answer is the path claimed for it; nothing means
// the download must be cancelled (no name can be claimed), and it then ends as failed through
// handle_download_end, whose toast names the file. Its record is kept under id.
std::optional<std::filesystem::path> handle_download_request(
    Shell& shell, Window& window, PendingDownloads& pending, DownloadId id, std::string_view url,
    const std::filesystem::path& proposed_path);

// The download id in window has ended; called once per download. One that did not complete
// leaves nothing under its name. A download with no record (its start was never seen) is named
// after url. A saved file announced in a page of the service is kept in saved, whose toast
// offers what may be done with it.
void handle_download_end(Shell& shell, Window& window, PendingDownloads& pending,
                         SavedDownloads& saved, DownloadId id, std::string_view url,
                         const DownloadOutcome& outcome);

}  // namespace pelmora
