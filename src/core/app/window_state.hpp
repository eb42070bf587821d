#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app/state_file.hpp"
#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// The file holds one record of a few hundred bytes. Anything far larger was not written by us,
// and parsing it could take as much memory as it is long.
inline constexpr std::uintmax_t MAX_WINDOW_STATE_BYTES = 64 * 1024;

// Whether the geometry may be read from there: a regular file no larger than the cap. A link is
// never followed, whatever it points at.
bool may_read_window_state(const StateFileFacts& facts);

// Whether the file may be written there: nothing yet, or a regular file of any size (one too
// large to read is as broken as a malformed one, and is replaced whole). A link, a folder or
// anything else was put there by someone else and stays exactly as it is.
bool may_replace_window_state(const StateFileFacts& facts);

// Keeps the main window's geometry across runs. Only the label "main" is restored or recorded;
// the file is read once at start and written once at the end.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);

  static bool tracks(std::string_view label);

  // Reads the file. Missing, unreadable, truncated, malformed, too large or not a regular file
  // (a link, a folder, a pipe) means "no saved geometry".
  void load();
  std::optional<WindowGeometry> saved(std::string_view label) const;
  // Takes the window's current geometry. While maximised or full screen only the flags change,
  // so that leaving that state later returns to the size and place the user had.
  void record(std::string_view label, const WindowGeometry& current);
  // Writes the file atomically: a crash mid-way leaves the old file, never a broken one. Writes
  // nothing if nothing was ever known, and nothing where something else than a regular file
  // stands (an error value then).
  Result<> save() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::optional<WindowGeometry> main_;
};

// Folder that holds the file: the per-user configuration folder named after the bundle id.
std::filesystem::path window_state_path(const std::filesystem::path& user_config_dir);

}  // namespace pelmora
