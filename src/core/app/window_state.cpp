#include "core/app/window_state.hpp"

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"

namespace pelmora {
namespace {

using nlohmann::json;

std::optional<WindowGeometry> from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto number = [&](const char* key) { return j.contains(key) && j[key].is_number(); };
  // Read as what the JSON holds: an unsigned value beyond the signed 64-bit range must not wrap
  // round into a small position.
  const auto integer = [&](const char* key) {
    if (!j.contains(key) || !j[key].is_number_integer()) return false;
    if (j[key].is_number_unsigned()) return j[key].get<std::uint64_t>() <= INT32_MAX;
    const auto v = j[key].get<std::int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX;
  };
  const auto flag = [&](const char* key) { return j.contains(key) && j[key].is_boolean(); };
  if (!number("width") || !number("height") || !integer("x") || !integer("y") ||
      !integer("prev_x") || !integer("prev_y") || !flag("maximized") || !flag("visible") ||
      !flag("decorated") || !flag("fullscreen")) {
    return std::nullopt;
  }
  WindowGeometry g;
  g.width = j["width"].get<double>();
  g.height = j["height"].get<double>();
  // A size no window can have is as good as none; the window system takes 32-bit sizes.
  const auto size_in_range = [](double v) { return v > 0 && v <= INT32_MAX; };
  if (!size_in_range(g.width) || !size_in_range(g.height)) return std::nullopt;
  g.x = j["x"].get<std::int32_t>();
  g.y = j["y"].get<std::int32_t>();
  g.prev_x = j["prev_x"].get<std::int32_t>();
  g.prev_y = j["prev_y"].get<std::int32_t>();
  g.maximized = j["maximized"].get<bool>();
  g.visible = j["visible"].get<bool>();
  g.decorated = j["decorated"].get<bool>();
  g.fullscreen = j["fullscreen"].get<bool>();
  return g;
}

json to_json(const WindowGeometry& g) {
  return json{{"width", g.width},
              {"height", g.height},
              {"x", g.x},
              {"y", g.y},
              {"prev_x", g.prev_x},
              {"prev_y", g.prev_y},
              {"maximized", g.maximized},
              {"visible", g.visible},
              {"decorated", g.decorated},
              {"fullscreen", g.fullscreen}};
}

}  // namespace

bool may_read_window_state(const StateFileFacts& facts) {
  return may_read_state_file(facts, MAX_WINDOW_STATE_BYTES);
}

bool may_replace_window_state(const StateFileFacts& facts) { return may_replace_state_file(facts); }

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

bool WindowStateStore::tracks(std::string_view label) { return label == MAIN_LABEL; }

void WindowStateStore::load() {
  main_.reset();
  // Missing, unreadable or not a small regular file is no saved geometry.
  const std::optional<std::string> text = read_state_file(file_, MAX_WINDOW_STATE_BYTES);
  if (!text) return;
  const json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains(MAIN_LABEL)) return;
  main_ = from_json(doc[std::string(MAIN_LABEL)]);
}

std::optional<WindowGeometry> WindowStateStore::saved(std::string_view label) const {
  return tracks(label) ? main_ : std::nullopt;
}

void WindowStateStore::record(std::string_view label, const WindowGeometry& current) {
  if (!tracks(label)) return;
  if (!main_) {
    main_ = current;
    main_->prev_x = current.x;
    main_->prev_y = current.y;
    return;
  }
  WindowGeometry next = *main_;
  next.maximized = current.maximized;
  next.fullscreen = current.fullscreen;
  next.visible = current.visible;
  next.decorated = current.decorated;
  if (!current.maximized && !current.fullscreen) {
    next.width = current.width;
    next.height = current.height;
    if (current.x != main_->x || current.y != main_->y) {
      next.prev_x = main_->x;
      next.prev_y = main_->y;
      next.x = current.x;
      next.y = current.y;
    }
  }
  main_ = next;
}

Result<> WindowStateStore::save() const {
  if (!main_) return {};
  const json doc{{std::string(MAIN_LABEL), to_json(*main_)}};
  return write_state_file(file_, doc.dump(2) + "\n");
}

std::filesystem::path window_state_path(const std::filesystem::path& user_config_dir) {
  return user_config_dir / app_config().bundle_identifier / WINDOW_STATE_FILE;
}

}  // namespace pelmora
