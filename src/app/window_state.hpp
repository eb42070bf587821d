#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/shell.hpp"

namespace pelmora {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// Keeps the main window's geometry across runs. Only the label "main" is restored or recorded;
// the file is read once at start and written once at the end.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);

  static bool tracks(std::string_view label);

  // Reads the file. Missing, unreadable, truncated or malformed means "no saved geometry".
  void load();
  std::optional<WindowGeometry> saved(std::string_view label) const;
  // Takes the window's current geometry. While maximised or full screen only the flags change,
  // so that leaving that state later returns to the size and place the user had.
  void record(std::string_view label, const WindowGeometry& current);
  // Writes the file atomically: a crash mid-way leaves the old file, never a broken one. Writes
  // nothing if nothing was ever known.
  Result<> save() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::optional<WindowGeometry> main_;
};

// Folder that holds the file: the per-user configuration folder named after the bundle id.
std::filesystem::path window_state_path(const std::filesystem::path& user_config_dir);

}  // namespace pelmora
