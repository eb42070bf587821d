#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/url.hpp"
#include "platform/shell.hpp"

namespace pelmora {

inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "descarga";
inline constexpr int MAX_DOWNLOAD_NUMBER = 999;
inline constexpr std::chrono::milliseconds START_TOAST_DURATION{2500};
inline constexpr std::chrono::milliseconds END_TOAST_DURATION{4000};

std::string download_start_text(std::string_view name);
std::string download_success_text(std::string_view name);
std::string download_failure_text(std::string_view name);

// The file name an address names: its last path segment percent-decoded byte by byte, invalid
// UTF-8 shown as U+FFFD. Never empty, never "." or "..", and never holding "/", "\" or a NUL
// byte, so it cannot lead out of the folder it is saved in.
std::string file_name_from_url(const Url& url);

// Whether something is at path, or a download in progress has claimed it.
using PathTaken = std::function<bool(const std::filesystem::path&)>;

// A path in folder named after base_name that nothing takes: the plain name, else the first free
// numbered name up to MAX_DOWNLOAD_NUMBER. Nothing when every one is taken, since the only name
// left would replace a file the user has. The answer always names an entry directly inside
// folder. Without `taken`, only what exists on disk (following links) counts.
std::optional<std::filesystem::path> choose_download_path(const std::filesystem::path& folder,
                                                          std::string_view base_name,
                                                          const PathTaken& taken = {});

// The paths that downloads in progress have chosen, for the whole process: two windows (or one)
// starting downloads of the same name at once must not be given the same file.
class DownloadReservations {
 public:
  // Chooses a free path as choose_download_path does, counting reserved paths as taken, and
  // reserves it, in one step.
  std::optional<std::filesystem::path> reserve(const std::filesystem::path& folder,
                                               std::string_view base_name);
  void release(const std::filesystem::path& path);
  bool reserved(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

// The one set every window's downloads share.
DownloadReservations& process_download_reservations();

// The downloads of one window that have started and not yet ended, oldest first.
class PendingDownloads {
 public:
  struct Entry {
    std::string address;
    std::string display_name;
    std::optional<std::filesystem::path> reserved;  // released when the download ends
  };

  void add(Entry entry);
  // Removes and returns the oldest entry with exactly this address.
  std::optional<Entry> take(std::string_view address);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Shows a toast in the window's page, if the page has the page script; the outcome is ignored.
void show_toast(Window& window, std::string_view text, std::chrono::milliseconds duration);

// A download in window is about to start. The answer is where to save it; nothing means the
// download must be cancelled (every name is taken, or no folder can be found), and it then ends
// as failed through handle_download_end, whose toast names the file.
std::optional<std::filesystem::path> handle_download_request(
    Shell& shell, Window& window, PendingDownloads& pending, DownloadReservations& reservations,
    std::string_view url, const std::filesystem::path& proposed_path);

// A download in window has finished (success) or failed; called once per download.
void handle_download_end(Window& window, PendingDownloads& pending,
                         DownloadReservations& reservations, std::string_view url, bool success);

}  // namespace pelmora
