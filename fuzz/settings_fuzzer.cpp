// The settings file, which anything with the user's rights may have written: read as the
// application reads it at start, it gives a zoom level the keys can reach (100 % for anything
// it cannot use), the level the documented rules find in it, and one that is written out and
// read back as itself. The whole input is the file's text.

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app/settings.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pelmora;
using fuzz::require;
using nlohmann::json;

// The level the documented rules find in the text, read here on their own: a JSON object whose
// "zoom" is a number from 0.5 to 3 gives the step nearest to it; anything else, 100 %.
double expected_zoom(std::string_view text) {
  if (text.size() > MAX_SETTINGS_BYTES) return 1.0;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("zoom") || !doc["zoom"].is_number()) return 1.0;
  const double asked = doc["zoom"].get<double>();
  if (!(asked >= 0.5 - 1e-6 && asked <= 3.0 + 1e-6)) return 1.0;
  double nearest = ZOOM_STEPS.front();
  for (const double step : ZOOM_STEPS) {
    if (std::abs(step - asked) < std::abs(nearest - asked)) nearest = step;
  }
  return nearest;
}

bool is_step(double level) {
  for (const double step : ZOOM_STEPS) {
    if (step == level) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::filesystem::path file = fuzz::scratch_folder() / SETTINGS_FILE;
  fuzz::write_file(file, text);

  SettingsStore store(file);
  store.load();
  const double level = store.current().zoom;
  require(is_step(level), "the level is one of the steps", std::to_string(level));
  require(level == expected_zoom(text), "the level the file holds, or 100 %",
          std::to_string(level) + " | " + std::to_string(expected_zoom(text)));

  // A step away and back, written out and read back: itself.
  const double other = level == 1.0 ? 1.1 : 1.0;
  store.set_zoom(other);
  store.set_zoom(level);
  const auto saved = store.save();
  require(saved.has_value(), "a changed level can be saved", saved ? "" : saved.error().message);
  SettingsStore again(file);
  again.load();
  require(again.current() == store.current(), "a saved level reads back as itself",
          std::to_string(again.current().zoom) + " | " + std::to_string(level));
  return 0;
}
