#include "core/policy/download_actions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <utility>

#include "core/base/config.hpp"
#include "core/policy/downloads.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// Names that run, or install what runs, when a desktop opens them: programs and installers of
// the usual systems, desktop entries, and scripts of the shells and languages a desktop may
// hand to their interpreter. Compared without regard to case.
constexpr std::string_view RUNNABLE_EXTENSIONS[] = {
    "desktop", "sh",  "bash", "zsh",      "ksh",        "csh",         "fish", "command", "run",
    "bin",     "elf", "out",  "appimage", "exe",        "com",         "scr",  "pif",     "bat",
    "cmd",     "msi", "msp",  "lnk",      "ps1",        "vbs",         "vbe",  "wsf",     "hta",
    "jar",     "py",  "pyw",  "pl",       "rb",         "php",         "js",   "mjs",     "deb",
    "rpm",     "apk", "snap", "flatpak",  "flatpakref", "flatpakrepo",
};

// Content types that run or install what runs, each with every kind of it: programs and shared
// objects (which the type database gives executables built as position-independent), scripts
// (the database counts them as kinds of programs), desktop entries, and the installers and
// archives that a desktop hands to a program which runs what is inside.
constexpr std::string_view RUNNABLE_KINDS[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
};

// The database files JSON under JavaScript, and so among programs; every program a desktop
// opens it with reads it as data.
constexpr std::string_view DATA_KIND = "application/json";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

// The extension of a file name as a desktop reads it, in lower case: what follows the last
// dot, once trailing dots and spaces (which some systems drop) are set aside.
std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower_ascii(name.substr(dot + 1));
}

bool runnable_type(const Shell& shell, const std::string& type) {
  if (shell.is_kind_of(type, DATA_KIND)) return false;
  return std::ranges::any_of(RUNNABLE_KINDS,
                             [&](std::string_view kind) { return shell.is_kind_of(type, kind); });
}

std::uint64_t random_token() {
  static std::random_device source;
  std::uint64_t token = 0;
  while (token == 0) token = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  return token;
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

bool could_run(const Shell& shell, const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  const std::string extension = extension_of(path);
  if (std::ranges::find(RUNNABLE_EXTENSIONS, extension) != std::end(RUNNABLE_EXTENSIONS)) {
    return true;
  }
  return std::ranges::any_of(shell.content_types(path),
                             [&](const std::string& type) { return runnable_type(shell, type); });
}

std::uint64_t SavedDownloads::add(Entry entry) {
  std::lock_guard lock(mutex_);
  std::uint64_t token = random_token();
  while (entries_.contains(token)) token = random_token();
  entries_.emplace(token, std::move(entry));
  order_.push_back(token);
  while (order_.size() > SAVED_DOWNLOADS_KEPT) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  return token;
}

std::optional<SavedDownloads::Entry> SavedDownloads::find(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(token);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

SavedDownloads& saved_downloads() {
  static SavedDownloads saved;
  return saved;
}

bool offers_download_actions(std::string_view page_url) {
  // The same pages as the command grant lets call: the service's origin exactly.
  return glob_matches(std::string(SERVICE_ORIGIN) + "/*", page_url);
}

bool announce_saved_download(Shell& shell, Window& page, SavedDownloads& saved,
                             const fs::path& path, std::string_view name) {
  const auto address = page.url();
  if (!address || !offers_download_actions(*address)) return false;
  const auto identity = regular_file_identity(path);
  if (!identity) return false;
  const bool offer_open = !could_run(shell, path);
  const std::uint64_t token = saved.add({path, *identity, page.label(), offer_open});
  return page
      .show_saved_download({download_success_text(name), SAVED_TOAST_DURATION, token, offer_open})
      .has_value();
}

void handle_download_action(Shell& shell, Window& window, const SavedDownloads& saved,
                            const DownloadActionRequest& request) {
  if (!request.user_input || shell.now() - *request.user_input > USER_INPUT_REACH) return;
  const auto entry = saved.find(request.token);
  if (!entry || entry->window_label != window.label()) return;
  if (!offers_download_actions(request.page_url)) return;
  // Renamed, moved away, removed or replaced since: not the file the download saved.
  if (regular_file_identity(entry->path) != entry->identity) return;
  switch (request.action) {
    case DownloadAction::show_in_folder:
      shell.show_in_folder(window, entry->path);
      return;
    case DownloadAction::open:
      // Looked at again: the file may have been given an execute bit since its toast showed.
      if (entry->offer_open && !could_run(shell, entry->path)) shell.open_file(window, entry->path);
      return;
  }
}

}  // namespace pelmora
