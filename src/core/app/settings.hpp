#pragma once

// What the user chose that outlives a run, kept beside the window-geometry file and written as
// safely: for now, the zoom level of the pages.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/policy/zoom.hpp"
#include "seam/result.hpp"

namespace pelmora {

inline constexpr std::string_view SETTINGS_FILE = ".settings.json";

// One small record; anything far larger was not written by us.
inline constexpr std::uintmax_t MAX_SETTINGS_BYTES = 64 * 1024;

struct Settings {
  double zoom = DEFAULT_ZOOM;

  bool operator==(const Settings&) const = default;
};

// The settings the file's text holds: a JSON object whose "zoom" is a level zoom_from_saved
// accepts. Anything else in the text, or a text that is no such object, leaves the defaults:
// a damaged file costs the choice, never the start.
Settings parse_settings(std::string_view text);
std::string serialise_settings(const Settings& settings);

// The file in the per-user configuration folder named after the bundle id, next to the
// window-geometry file.
std::filesystem::path settings_path(const std::filesystem::path& user_config_dir);

// Reads the file once at start and writes it at the end, only when something was changed.
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Missing, unreadable, too large, not a regular file (a link, a folder, a pipe) or damaged:
  // the defaults.
  void load();
  const Settings& current() const { return current_; }
  void set_zoom(double zoom);
  // Atomically, as the geometry file; nothing when nothing changed since load. An error value
  // where something else than a regular file stands, which stays as it is.
  Result<> save() const;

 private:
  std::filesystem::path file_;
  Settings current_;
  bool changed_ = false;
};

}  // namespace pelmora
