// The name a download is saved under, from the name the engine suggests (a server's
// Content-Disposition, a page's download attribute) and the download's address. The first line
// of the input is the address, the rest the suggested name. Each input goes through the whole
// request as a window makes it, against a scratch download folder: the file it claims is checked
// and removed again.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/url.hpp"
#include "core/policy/downloads.hpp"
#include "fake_shell.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora;
using fuzz::require;

// What the engine appends to a download in progress (the GTK shell's).
constexpr std::string_view PART_SUFFIX = ".wkdownload";
constexpr std::string_view LARGEST_NUMBER = " (999)";

bool unsafe(char32_t cp) {
  const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                    (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  return cp == U'/' || cp == U'\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || bidi ||
         cp == 0x2028 || cp == 0x2029;
}

// A name as safe_file_name promises it: well-formed, none of the unsafe characters, no leading
// dot.
void check_safe(std::string_view name, const char* what) {
  const auto decoded = fuzz::decode_utf8(name);
  require(decoded.errors == 0, what, name);
  require(std::ranges::none_of(decoded.text, unsafe), what, name);
  require(!name.starts_with('.'), what, name);
}

// The extension that stays when a name is shortened: from its last dot, unless that dot starts
// the name.
std::string_view extension_of(std::string_view name) {
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// fit_download_name's promise: the name as it is when it fits, else shortened at a character
// boundary to leave room for the largest number and the part suffix, keeping the extension
// unless that alone would take more than half the room.
void check_fit(std::string_view name, std::string_view suffix) {
  const std::string fitted = fit_download_name(name, suffix);
  const std::size_t reserved = LARGEST_NUMBER.size() + suffix.size();
  if (reserved >= MAX_FILE_NAME_BYTES || name.size() + reserved <= MAX_FILE_NAME_BYTES) {
    require(fitted == name, "a name that fits stays as it is", fitted);
    return;
  }
  const std::size_t budget = MAX_FILE_NAME_BYTES - reserved;
  require(fitted.size() <= budget, "a fitted name leaves room for the number and suffix", fitted);
  require(!fitted.empty() || name.empty(), "a fitted name is not empty", name);
  if (fuzz::well_formed(name)) {
    require(fuzz::well_formed(fitted), "a well-formed name is cut at a character boundary", fitted);
  }
  const std::string_view extension = extension_of(name);
  if (!extension.empty() && extension.size() <= budget / 2) {
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    require(fitted.ends_with(extension), "the extension is kept", fitted);
    require(stem.starts_with(std::string_view(fitted).substr(0, fitted.size() - extension.size())),
            "the stem loses its end only", fitted);
    // As much of the stem as the room takes, less at most one character's other bytes.
    require(fitted.size() + 3 >= budget, "the stem is cut no shorter than it must be", fitted);
  } else {
    require(name.starts_with(fitted), "a name without a short extension loses its end only",
            fitted);
    require(fitted.size() + 3 >= budget, "the name is cut no shorter than it must be", fitted);
  }
}

// portable_download_name's promise: a name of portable characters only that no FAT or NTFS
// folder refuses, short enough with any number and the part suffix.
void check_portable(std::string_view name, std::string_view suffix) {
  const std::string portable = portable_download_name(name, suffix);
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" -_.()").find(c) != std::string_view::npos;
  };
  require(!portable.empty(), "a portable name is not empty", name);
  require(std::ranges::all_of(portable, allowed), "a portable name has portable characters only",
          portable);
  require(portable.front() != '.' && portable.front() != ' ' && portable.back() != '.' &&
              portable.back() != ' ',
          "a portable name neither starts nor ends with a dot or a space", portable);
  require(portable.size() + LARGEST_NUMBER.size() + suffix.size() <= PORTABLE_NAME_BYTES,
          "a portable name fits with any number and the part suffix", portable);
  std::string device = portable.substr(0, portable.find('.'));
  std::ranges::transform(device, device.begin(), [](char c) { return c | 0x20; });
  require(device != "con" && device != "prn" && device != "aux" && device != "nul" &&
              !((device.starts_with("com") || device.starts_with("lpt")) && device.size() == 4 &&
                device[3] >= '1' && device[3] <= '9'),
          "a portable name is no device's", portable);
  require(portable_download_name(portable, suffix) == portable,
          "a portable name stays as it is when made portable again", portable);
}

// The name the window's rules start from, as documented: the suggestion when it is well-formed
// and something of it is left once made safe, else the address's name.
std::string expected_base(std::string_view address, std::string_view suggested) {
  const std::string proposed = fs::path(std::string(suggested)).filename().string();
  if (!proposed.empty() && fuzz::well_formed(proposed)) {
    if (std::string safe = safe_file_name(proposed); !safe.empty()) return safe;
  }
  const auto url = parse_url(address);
  return url ? file_name_from_url(*url) : std::string(DEFAULT_DOWNLOAD_NAME);
}

void check_claimed_name(std::string_view address, std::string_view suggested) {
  testing::FakeShell shell;
  shell.downloads_dir = fuzz::scratch_folder();
  shell.part_suffix = PART_SUFFIX;
  WindowSpec params;
  params.label = "main";
  auto made = shell.create_window(std::move(params));
  require(made.has_value(), "the fake shell makes a window");
  Window& window = **made;
  PendingDownloads pending;

  const DownloadId id{1};
  const auto claimed = handle_download_request(shell, window, pending, id, address,
                                               fs::path(std::string(suggested)));
  require(claimed.has_value(), "an empty folder always has a name free", suggested);
  std::error_code ec;
  require(fs::is_regular_file(fs::symlink_status(*claimed, ec)), "the name is claimed by a file",
          claimed->string());
  fs::remove(*claimed, ec);
  require(claimed->parent_path() == fuzz::scratch_folder(), "the file is directly in the folder",
          claimed->string());

  const std::string name = claimed->filename().string();
  require(!name.empty() && name != "." && name != "..", "a name, not the folder or its parent",
          name);
  require(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
          "no separator and no NUL", name);
  require(name.size() + PART_SUFFIX.size() <= MAX_FILE_NAME_BYTES,
          "the name and its part file fit the file system", name);
  check_safe(name, "the saved name is safe to show and to copy anywhere");

  const std::string base = expected_base(address, suggested);
  require(name == fit_download_name(base, PART_SUFFIX), "the name is the suggestion fitted",
          name + " | " + base);

  const auto entry = pending.take(id);
  require(entry.has_value() && entry->display_name == name && entry->path == claimed,
          "the pending download names its file");
  auto* main = shell.find("main").get();
  require(main->requests.size() == 1 && main->requests[0].starts_with("eval:"),
          "one toast tells the download has started");
  require(fuzz::well_formed(main->requests[0]), "the toast's script is well-formed UTF-8",
          main->requests[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::as_text(data, size), 2);
  const std::string_view address = parts[0];
  const std::string_view suggested = parts[1];

  const std::string safe = safe_file_name(suggested);
  check_safe(safe, "safe_file_name gives a safe name");
  if (fuzz::well_formed(suggested) && !suggested.starts_with('.') &&
      std::ranges::none_of(fuzz::decode_utf8(suggested).text, unsafe)) {
    require(safe == suggested, "a name that is already safe stays as it is", safe);
  }
  // Cutting at a character boundary presumes UTF-8: the names it is given always are.
  for (std::string_view suffix : {std::string_view(), PART_SUFFIX}) {
    check_fit(safe, suffix);
    if (fuzz::well_formed(suggested)) check_fit(suggested, suffix);
    check_portable(suggested, suffix);
  }
  if (const auto url = parse_url(address)) {
    const std::string from_address = file_name_from_url(*url);
    require(!from_address.empty(), "an address always gives a name");
    check_safe(from_address, "the address's name is safe");
  }
  check_claimed_name(address, suggested);
  return 0;
}
