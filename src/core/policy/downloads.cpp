#include "core/policy/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "core/base/windows.hpp"
#include "core/policy/plain_text.hpp"
#include "core/policy/script_text.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

// A name that, joined to a folder, names an entry directly inside it.
std::string contained_name(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '/', '_');
  std::ranges::replace(out, '\0', '_');
  if (out.empty()) out = DEFAULT_DOWNLOAD_NAME;
  return out;
}

enum class Claim { claimed, taken, name_refused, refused };

// The file system refuses the name itself, which another name may get past: too long for it (for
// its own limit on names or the system's on a whole path), or with characters it does not take
// (FAT, exFAT and NTFS folders refuse some that Linux takes, such as ":" or "?", and some file
// systems refuse bytes that are not their encoding). Any other refusal (no such folder, no right
// to write there, no space left) holds for every name alike.
Claim refusal(int error) {
  return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ ? Claim::name_refused
                                                                     : Claim::refused;
}

// Why the engine's part file at path keeps its name from being claimed, if it does: anything
// there takes the name, a dangling link too (the engine would write through it), and so does a
// path whose status cannot be read, since it cannot be shown to be free; a name the file system
// refuses for the part file is refused for the download.
std::optional<Claim> part_file_refusal(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (!ec) return fs::exists(status) ? std::optional(Claim::taken) : std::nullopt;
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  return refusal(ec.value()) == Claim::name_refused ? Claim::name_refused : Claim::taken;
}

// One attempt at a name. Creating the file exclusively is what makes it ours: a file that
// appeared since anything looked, another download's placeholder or a link all make it fail.
Claim claim(const fs::path& path, std::string_view part_suffix) {
  if (!part_suffix.empty()) {
    if (const auto refused = part_file_refusal(path.string() + std::string(part_suffix))) {
      return *refused;
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Claim::taken : refusal(errno);
  ::close(fd);
  return Claim::claimed;
}

// The first of name and its numbered forms that can be claimed in folder, or why none could be.
tl::expected<fs::path, Claim> claim_numbered(const fs::path& folder, const std::string& name,
                                             std::string_view part_suffix) {
  // "." and ".." would name the folder or the one above it, never a file inside; they start
  // at the first number.
  for (int n = is_dot_name(name) ? 1 : 0; n <= MAX_DOWNLOAD_NUMBER; ++n) {
    fs::path candidate = folder / numbered_download_name(name, n);
    switch (const Claim outcome = claim(candidate, part_suffix)) {
      case Claim::claimed:
        return candidate;
      case Claim::name_refused:
      case Claim::refused:
        return tl::unexpected(outcome);
      case Claim::taken:
        break;
    }
  }
  return tl::unexpected(Claim::taken);
}

// A folder that is there or could be made, to save downloads in.
std::optional<fs::path> usable_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder, ec)) return folder;
  return std::nullopt;
}

// The desktop's download folder; where the desktop names none, "Downloads" in the home folder;
// the temporary folder only when neither can be had.
fs::path download_folder(Shell& shell) {
  if (const auto named = shell.user_dir(UserDir::downloads)) {
    if (auto folder = usable_folder(*named)) return *folder;
  }
  if (const auto home = shell.user_dir(UserDir::home)) {
    if (auto folder = usable_folder(*home / "Downloads")) return *folder;
  }
  if (const auto temporary = shell.user_dir(UserDir::temporary)) return *temporary;
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

std::string file_name_from(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed ? file_name_from_url(*parsed) : std::string(DEFAULT_DOWNLOAD_NAME);
}

// The engine's proposal when there is one and something of it is left once made safe, else the
// address's name.
std::string base_name_for(std::string_view url, const fs::path& proposed_path) {
  const std::string proposed = proposed_path.filename().string();
  if (!proposed.empty() && is_well_formed_utf8(proposed)) {
    if (std::string safe = safe_file_name(proposed); !safe.empty()) return safe;
  }
  return file_name_from(url);
}

}  // namespace

std::string download_start_text(std::string_view name) {
  return "Descargando " + std::string(name) + "\u2026";
}

std::string download_success_text(std::string_view name) {
  return "Listo: " + std::string(name) + " se guardó en Descargas";
}

std::string download_failure_text(std::string_view name) {
  return "No se pudo descargar " + std::string(name);
}

std::optional<fs::path> claim_download_path(const fs::path& folder, std::string_view base_name,
                                            std::string_view part_suffix) {
  const std::string name = fit_download_name(contained_name(base_name), part_suffix);
  auto claimed = claim_numbered(folder, name, part_suffix);
  if (!claimed && claimed.error() == Claim::name_refused) {
    // Once more under a name that any folder takes, unless that is the name refused.
    if (const std::string portable = portable_download_name(name, part_suffix); portable != name) {
      claimed = claim_numbered(folder, portable, part_suffix);
    }
  }
  if (!claimed) return std::nullopt;
  return *claimed;
}

bool download_complete(const DownloadOutcome& outcome) {
  return outcome.finished && (!outcome.announced || *outcome.announced == outcome.received);
}

void remove_unfinished_download(const fs::path& path, std::uint64_t received) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return;
  if (fs::file_size(path, ec) != received || ec) return;
  // A file that cannot be removed stays; there is nobody to tell.
  fs::remove(path, ec);
}

void PendingDownloads::add(DownloadId id, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.try_emplace(id, std::move(entry));
}

std::optional<PendingDownloads::Entry> PendingDownloads::take(DownloadId id) {
  std::lock_guard lock(mutex_);
  auto node = entries_.extract(id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

void show_toast(Window& window, std::string_view text, std::chrono::milliseconds duration) {
  (void)window.eval("window.__pelmoraToast && window.__pelmoraToast(" + js_string(text) + ", " +
                    std::to_string(duration.count()) + ")");
}

WindowPtr toast_window(Shell& shell, Window& window) {
  if (auto same = shell.window(window.label()); same.get() == &window) return same;
  return shell.window(MAIN_LABEL);
}

std::optional<fs::path> handle_download_request(Shell& shell, Window& window,
                                                PendingDownloads& pending, DownloadId id,
                                                std::string_view url,
                                                const fs::path& proposed_path) {
  const fs::path folder = download_folder(shell);
  const std::string base_name = base_name_for(url, proposed_path);
  const auto claimed = folder.empty()
                           ? std::nullopt
                           : claim_download_path(folder, base_name, shell.download_part_suffix());
  if (!claimed) {
    // The end of the cancelled download still has to name it in its failure toast, by the
    // name it would have had.
    pending.add(id, {fit_download_name(base_name, shell.download_part_suffix()), std::nullopt});
    return std::nullopt;
  }
  std::string display_name = claimed->filename().string();
  if (display_name.empty()) display_name = base_name;
  pending.add(id, {display_name, *claimed});
  if (auto page = toast_window(shell, window)) {
    show_toast(*page, download_start_text(display_name), START_TOAST_DURATION);
  }
  return claimed;
}

void handle_download_end(Shell& shell, Window& window, PendingDownloads& pending,
                         SavedDownloads& saved, DownloadId id, std::string_view url,
                         const DownloadOutcome& outcome) {
  const bool complete = download_complete(outcome);
  std::string name;
  std::optional<fs::path> path;
  if (auto entry = pending.take(id)) {
    if (!complete && entry->path) remove_unfinished_download(*entry->path, outcome.received);
    name = std::move(entry->display_name);
    path = std::move(entry->path);
  } else {
    name = fit_download_name(file_name_from(url), shell.download_part_suffix());
  }
  if (auto page = toast_window(shell, window)) {
    if (complete && path && announce_saved_download(shell, *page, saved, *path, name)) return;
    show_toast(*page, complete ? download_success_text(name) : download_failure_text(name),
               END_TOAST_DURATION);
  }
}

}  // namespace pelmora
