#include "policy/downloads.hpp"

#include <algorithm>
#include <system_error>

#include "app/window_factory.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[i], or, for an ill-formed one, the negated
// length of its longest start that could still have become well-formed (at least one byte), so
// that each such piece becomes one U+FFFD.
int utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= text.size()) return -k;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return length;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += REPLACEMENT_CHARACTER;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence(bytes, i);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

// A name that, joined to a folder, names an entry directly inside it.
std::string contained_name(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '/', '_');
  std::ranges::replace(out, '\0', '_');
  if (out.empty()) out = DEFAULT_DOWNLOAD_NAME;
  return out;
}

// Anything at the path counts, a dangling link too (the engine would write through it), and so
// does a path whose status cannot be read: it cannot be shown to be free.
bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return fs::exists(status);
}

fs::path download_folder(Shell& shell) {
  if (const auto downloads = shell.user_dir(UserDir::downloads)) {
    std::error_code ec;
    // The user chose this folder; it may simply not have been made yet.
    fs::create_directories(*downloads, ec);
    if (fs::is_directory(*downloads, ec)) return *downloads;
  }
  if (const auto temporary = shell.user_dir(UserDir::temporary)) return *temporary;
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

std::string base_name_for(std::string_view url, const fs::path& proposed_path) {
  const std::string proposed = proposed_path.filename().string();
  if (!proposed.empty() && is_valid_utf8(proposed)) return proposed;
  const auto parsed = parse_url(url);
  return parsed ? file_name_from_url(*parsed) : std::string(DEFAULT_DOWNLOAD_NAME);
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

std::string file_name_from_url(const Url& url) {
  const std::string_view path = url.path;
  // An opaque path (an inline data address, for one) has no segments.
  if (path.empty() || path.front() != '/') return std::string(DEFAULT_DOWNLOAD_NAME);
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::string(DEFAULT_DOWNLOAD_NAME);
  std::string name = valid_utf8(percent_decode(segment));
  std::ranges::replace(name, '\\', '_');
  name = contained_name(name);
  if (is_dot_name(name)) return std::string(DEFAULT_DOWNLOAD_NAME);
  return name;
}

std::optional<fs::path> choose_download_path(const fs::path& folder, std::string_view base_name,
                                             const PathTaken& taken) {
  const auto is_taken = [&](const fs::path& p) { return exists_on_disk(p) || (taken && taken(p)); };
  const std::string name = contained_name(base_name);
  // "." and ".." would name the folder or the one above it, never a file inside.
  if (!is_dot_name(name)) {
    if (fs::path plain = folder / name; !is_taken(plain)) return plain;
  }
  std::string stem, extension;
  if (is_dot_name(name)) {
    stem = DEFAULT_DOWNLOAD_NAME;
  } else if (const auto dot = name.rfind('.'); dot == std::string::npos || dot == 0) {
    stem = name;
  } else {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (int n = 1; n <= MAX_DOWNLOAD_NUMBER; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!is_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> DownloadReservations::reserve(const fs::path& folder,
                                                      std::string_view base_name) {
  std::lock_guard lock(mutex_);
  auto chosen = choose_download_path(folder, base_name,
                                     [&](const fs::path& p) { return paths_.contains(p); });
  if (chosen) paths_.insert(*chosen);
  return chosen;
}

void DownloadReservations::release(const fs::path& path) {
  std::lock_guard lock(mutex_);
  paths_.erase(path);
}

bool DownloadReservations::reserved(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

DownloadReservations& process_download_reservations() {
  static DownloadReservations reservations;
  return reservations;
}

void PendingDownloads::add(Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::optional<PendingDownloads::Entry> PendingDownloads::take(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, address, &Entry::address);
  if (it == entries_.end()) return std::nullopt;
  Entry entry = std::move(*it);
  entries_.erase(it);
  return entry;
}

std::size_t PendingDownloads::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void show_toast(Window& window, std::string_view text, std::chrono::milliseconds duration) {
  (void)window.eval("window.__pelmoraToast && window.__pelmoraToast(" + js_string(text) + ", " +
                    std::to_string(duration.count()) + ")");
}

std::optional<fs::path> handle_download_request(Shell& shell, Window& window,
                                                PendingDownloads& pending,
                                                DownloadReservations& reservations,
                                                std::string_view url,
                                                const fs::path& proposed_path) {
  const fs::path folder = download_folder(shell);
  const std::string base_name = base_name_for(url, proposed_path);
  const auto chosen = folder.empty() ? std::nullopt : reservations.reserve(folder, base_name);
  if (!chosen) {
    // The end of the cancelled download still has to name it in its failure toast.
    pending.add({std::string(url), base_name, std::nullopt});
    return std::nullopt;
  }
  std::string display_name = chosen->filename().string();
  if (display_name.empty()) display_name = base_name;
  pending.add({std::string(url), display_name, *chosen});
  show_toast(window, download_start_text(display_name), START_TOAST_DURATION);
  return chosen;
}

void handle_download_end(Window& window, PendingDownloads& pending,
                         DownloadReservations& reservations, std::string_view url, bool success) {
  std::string name;
  if (auto entry = pending.take(url)) {
    // Released only now: until the end, the engine may still be writing to the path.
    if (entry->reserved) reservations.release(*entry->reserved);
    name = std::move(entry->display_name);
  } else {
    const auto parsed = parse_url(url);
    name = parsed ? file_name_from_url(*parsed) : std::string(DEFAULT_DOWNLOAD_NAME);
  }
  show_toast(window, success ? download_success_text(name) : download_failure_text(name),
             END_TOAST_DURATION);
}

}  // namespace pelmora
