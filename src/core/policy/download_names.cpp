#include "core/policy/download_names.hpp"

#include <utility>

#include "core/policy/plain_text.hpp"

namespace pelmora {
namespace {

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

// The stem and the extension part (from the last dot, unless that dot starts the name) that a
// number goes between.
std::pair<std::string, std::string> split_name(std::string_view name) {
  if (is_dot_name(name)) return {std::string(DEFAULT_DOWNLOAD_NAME), {}};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool unsafe_in_file_name(char32_t cp) {
  return cp == '/' || cp == '\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
         is_bidi_control(cp) || cp == 0x2028 || cp == 0x2029;
}

// name, shortened when needed so that any numbered form of it with part_suffix fits in limit.
std::string fit_name(std::string_view name, std::string_view part_suffix, std::size_t limit) {
  constexpr std::string_view LARGEST_NUMBER = " (999)";
  const std::size_t reserved = LARGEST_NUMBER.size() + part_suffix.size();
  if (reserved >= limit || name.size() <= limit - reserved) return std::string(name);
  const std::size_t budget = limit - reserved;
  auto [stem, extension] = split_name(name);
  // An "extension" that long is part of the name itself, cut like the rest.
  if (extension.size() > budget / 2) {
    stem = std::string(name);
    extension.clear();
  }
  std::size_t keep = budget - extension.size();
  while (keep > 0 && is_utf8_continuation(stem[keep])) --keep;
  return stem.substr(0, keep) + extension;
}

// Characters every common file system takes in a name, FAT and NTFS included, on every system.
bool portable(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
         cp == ' ' || cp == '-' || cp == '_' || cp == '.' || cp == '(' || cp == ')';
}

// The Latin-1 letters U+00C0 to U+00FF without their accents; empty for the two signs among them
// (U+00D7 and U+00F7).
constexpr std::string_view LATIN1_LETTERS[] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

std::string_view unaccented(char32_t cp) {
  return cp >= 0xC0 && cp <= 0xFF ? LATIN1_LETTERS[cp - 0xC0] : std::string_view();
}

// FAT and NTFS keep these names for devices, alone or before an extension ("con.txt").
bool reserved_for_devices(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// name without the dots and spaces it starts or ends with: a leading dot hides the file, and
// FAT and NTFS drop or refuse a trailing one.
std::string trimmed(std::string_view name) {
  const auto first = name.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  return std::string(name.substr(first, name.find_last_not_of(". ") - first + 1));
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string safe = replace_characters(name, unsafe_in_file_name, "_");
  safe.erase(0, safe.find_first_not_of('.'));
  return safe;
}

std::string file_name_from_url(const Url& url) {
  const std::string_view path = url.path;
  // An opaque path (an inline data address, for one) has no segments.
  if (path.empty() || path.front() != '/') return std::string(DEFAULT_DOWNLOAD_NAME);
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::string(DEFAULT_DOWNLOAD_NAME);
  std::string name = safe_file_name(percent_decode(segment));
  return name.empty() ? std::string(DEFAULT_DOWNLOAD_NAME) : name;
}

std::string fit_download_name(std::string_view name, std::string_view part_suffix) {
  return fit_name(name, part_suffix, MAX_FILE_NAME_BYTES);
}

std::string numbered_download_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto [stem, extension] = split_name(name);
  return stem + " (" + std::to_string(n) + ")" + extension;
}

std::string portable_download_name(std::string_view name, std::string_view part_suffix) {
  std::string out;
  bool in_run = false;  // the last character put was the "_" of a run of others
  for (const char32_t cp : code_points(name)) {
    const std::string_view letter = unaccented(cp);
    if (portable(cp)) {
      out += static_cast<char>(cp);
    } else if (!letter.empty()) {
      out += letter;
    } else if (!in_run) {
      out += '_';
    }
    in_run = !portable(cp) && letter.empty();
  }
  out = trimmed(out);
  if (out.empty()) out = DEFAULT_DOWNLOAD_NAME;
  // Built anew rather than inserted into: g++ 12 at -O3 warns falsely about the insert (its
  // -Wrestrict).
  if (reserved_for_devices(out)) out = std::string(1, '_').append(out);
  // A cut that leaves no extension may end in a space or a dot.
  return trimmed(fit_name(out, part_suffix, PORTABLE_NAME_BYTES));
}

}  // namespace pelmora
