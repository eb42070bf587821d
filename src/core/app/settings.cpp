/*
 * Holds the settings in memory between load and save, turning them to and from a small JSON
 * object; a flag raised by set_zoom decides whether save touches the file at all.
 */
#include "core/app/settings.hpp"

#include <nlohmann/json.hpp>

#include "core/app/state_file.hpp"
#include "core/base/config.hpp"

namespace pelmora {

using nlohmann::json;

Settings parse_settings(std::string_view text) {
  Settings settings;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return settings;
  // A level that zoom_from_saved refuses leaves the default, which settings already holds.
  if (const auto zoom = doc.find("zoom"); zoom != doc.end() && zoom->is_number()) {
    if (const auto level = zoom_from_saved(zoom->get<double>())) settings.zoom = *level;
  }
  return settings;
}

std::string serialise_settings(const Settings& settings) {
  return json{{"zoom", settings.zoom}}.dump(2) + "\n";
}

std::filesystem::path settings_path(const std::filesystem::path& user_config_dir) {
  return user_config_dir / app_config().bundle_identifier / SETTINGS_FILE;
}

void SettingsStore::load() {
  const auto text = read_state_file(file_, MAX_SETTINGS_BYTES);
  current_ = text ? parse_settings(*text) : Settings{};
  changed_ = false;
}

void SettingsStore::set_zoom(double zoom) {
  // Setting the level already in force is no change and causes no write by itself.
  if (zoom == current_.zoom) return;
  current_.zoom = zoom;
  changed_ = true;
}

Result<> SettingsStore::save() const {
  if (!changed_) return {};
  return write_state_file(file_, serialise_settings(current_));
}

}  // namespace pelmora
