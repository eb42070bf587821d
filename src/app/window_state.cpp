/*
 * Reads, updates and writes the main window's geometry as a JSON file. load fills main_ or leaves
 * it empty, saved hands it out, record merges the window's present state into it and save writes
 * it back, so record must come before save for a change to reach the disk. Both directions check
 * what stands at the path: only a regular file is read, up to a size cap, and only a regular file
 * or a vacant place is written to. Reading fails silently into no geometry, while saving reports
 * its error as a value.
 */
#include "app/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "app/config.hpp"
#include "app/window_factory.hpp"

namespace pelmora {
namespace {

using nlohmann::json;

// All or nothing: one key missing or of the wrong type drops the whole record, so no caller sees a
// half-filled geometry. Unknown extra keys are ignored.
std::optional<WindowGeometry> from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto number = [&](const char* key) { return j.contains(key) && j[key].is_number(); };
  // Read as what the JSON holds: an unsigned value beyond the signed 64-bit range must not wrap
  // round into a small position.
  const auto integer = [&](const char* key) {
    // A float such as 3.0 is refused here, while width and height accept whole and fractional
    // numbers alike.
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

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

StateFileFacts facts_of(const struct stat& st) {
  StateFileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = StateFileKind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    facts.kind = StateFileKind::link;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = StateFileKind::folder;
  } else {
    facts.kind = StateFileKind::other;
  }
  // A negative size would turn into a huge number when cast to the unsigned type, so it counts as
  // 0.
  facts.size = st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return facts;
}

// The whole text of the open file, when it is one the geometry may be read from; read no
// further than one byte past the cap, so a file that grows meanwhile is refused too.
std::optional<std::string> read_small_file(int fd) {
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the facts belong to the very file that is
  // read below.
  if (::fstat(fd, &st) != 0 || !may_read_window_state(facts_of(st))) return std::nullopt;
  std::string text(static_cast<std::size_t>(MAX_WINDOW_STATE_BYTES) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    // read may return less than asked, so the loop goes on until end of file or a full buffer.
    // EINTR means a signal came before any data, and the call is simply repeated.
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_WINDOW_STATE_BYTES) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

bool may_read_window_state(const StateFileFacts& facts) {
  return facts.kind == StateFileKind::regular && facts.size <= MAX_WINDOW_STATE_BYTES;
}

bool may_replace_window_state(const StateFileFacts& facts) {
  return facts.kind == StateFileKind::missing || facts.kind == StateFileKind::regular;
}

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

bool WindowStateStore::tracks(std::string_view label) { return label == MAIN_LABEL; }

void WindowStateStore::load() {
  // Cleared first, so that each early return below leaves no geometry, even when an earlier load
  // had found one.
  main_.reset();
  // Never through a link, and without waiting should a pipe stand there; missing or unreadable
  // is no saved geometry.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const std::optional<std::string> text = read_small_file(fd);
  (void)::close(fd);  // read-only: nothing to lose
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
  // With no history yet, the first record is taken whole, size included even if maximised, and the
  // previous place equals the present one.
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
    // The previous place changes only on a real move: going from x 100 to 300 sets prev_x to 100,
    // and recording 300 again leaves it at 100. A change of y alone updates both coordinates.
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
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail("no se pudo crear " + file_.parent_path().string() + ": " + ec.message());

  // What stands there is looked at itself, never through a link. Between this look and the
  // rename below only the user's own programs could put something else there.
  StateFileFacts there;
  struct stat st {};
  // ENOENT is the one error that does not stop the save: nothing stands there yet, and the default
  // facts go to the check below.
  if (::lstat(file_.c_str(), &st) == 0) {
    there = facts_of(st);
  } else if (errno != ENOENT) {
    return fail(errno_text("no se pudo ver " + file_.string()));
  }
  if (!may_replace_window_state(there)) {
    return fail(file_.string() + " no es un archivo normal: se deja como está");
  }

  const json doc{{std::string(MAIN_LABEL), to_json(*main_)}};
  const std::string text = doc.dump(2) + "\n";

  std::random_device entropy;
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  // O_EXCL below makes open fail rather than reuse a file or follow a link of that name.
  const std::filesystem::path temp =
      file_.parent_path() / (file_.filename().string() + ".tmp-" + std::to_string(entropy()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("no se pudo escribir " + temp.string()));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto error = errno_text("no se pudo escribir " + temp.string());
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(std::move(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before rename gives it the final name; otherwise a crash could
  // leave that name on an incomplete file. close runs even when fsync failed, so the descriptor is
  // not leaked.
  const bool synced = ::fsync(fd) == 0;
  if (!(::close(fd) == 0 && synced)) {
    auto error = errno_text("no se pudo escribir " + temp.string());
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    auto error = errno_text("no se pudo guardar " + file_.string());
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  return {};
}

std::filesystem::path window_state_path(const std::filesystem::path& user_config_dir) {
  return user_config_dir / app_config().bundle_identifier / WINDOW_STATE_FILE;
}

}  // namespace pelmora
