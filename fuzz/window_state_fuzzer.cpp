// The window-geometry file, which anything with the user's rights may have written: read as the
// application reads it at start, it is either refused (no saved geometry) or a geometry that the
// application writes out and reads back as itself. The whole input is the file's text.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/window_state.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pelmora;
using fuzz::require;
using nlohmann::json;

// The geometry the documented rules find in the text, read here on their own: a JSON object
// whose "main" holds positive sizes no larger than 32 bits take, four 32-bit integer positions
// and four flags.
std::optional<WindowGeometry> expected_geometry(std::string_view text) {
  if (text.size() > MAX_WINDOW_STATE_BYTES) return std::nullopt;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("main") || !doc["main"].is_object()) return std::nullopt;
  const json& m = doc["main"];
  const auto size = [&](const char* key) -> std::optional<double> {
    if (!m.contains(key) || !m[key].is_number()) return std::nullopt;
    const double v = m[key].get<double>();
    if (!(v > 0 && v <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return v;
  };
  const auto position = [&](const char* key) -> std::optional<std::int32_t> {
    if (!m.contains(key)) return std::nullopt;
    const json& v = m[key];
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int32_t>(u);
    }
    if (!v.is_number_integer()) return std::nullopt;
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() ||
        i > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(i);
  };
  const auto flag = [&](const char* key) -> std::optional<bool> {
    if (!m.contains(key) || !m[key].is_boolean()) return std::nullopt;
    return m[key].get<bool>();
  };
  const auto width = size("width"), height = size("height");
  const auto x = position("x"), y = position("y");
  const auto prev_x = position("prev_x"), prev_y = position("prev_y");
  const auto maximized = flag("maximized"), visible = flag("visible");
  const auto decorated = flag("decorated"), fullscreen = flag("fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen) {
    return std::nullopt;
  }
  return WindowGeometry{*width,  *height,    *x,       *y,         *prev_x,
                        *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

std::string describe(const std::optional<WindowGeometry>& g) {
  if (!g) return "none";
  return std::to_string(g->width) + "x" + std::to_string(g->height) + " at " +
         std::to_string(g->x) + "," + std::to_string(g->y) + " prev " + std::to_string(g->prev_x) +
         "," + std::to_string(g->prev_y) + " flags " + std::to_string(g->maximized) +
         std::to_string(g->visible) + std::to_string(g->decorated) + std::to_string(g->fullscreen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::filesystem::path file = fuzz::scratch_folder() / WINDOW_STATE_FILE;
  fuzz::write_file(file, text);

  WindowStateStore store(file);
  store.load();
  const auto loaded = store.saved("main");
  require(!store.saved("conv-1") && !store.saved(""), "only the main window is kept");
  const auto expected = expected_geometry(text);
  require(loaded == expected, "the geometry the file holds, or none",
          describe(loaded) + " | " + describe(expected));
  if (!loaded) return 0;

  // Written out and read back, it is itself.
  const auto saved = store.save();
  require(saved.has_value(), "a loaded geometry can be saved", saved ? "" : saved.error().message);
  WindowStateStore again(file);
  again.load();
  require(again.saved("main") == loaded, "a saved geometry reads back as itself",
          describe(again.saved("main")) + " | " + describe(loaded));
  return 0;
}
