#pragma once

// A shell without windows on screen: it records what the core asks of it, so that the core's
// rules can be checked without a display.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/window_rules.hpp"
#include "core/base/windows.hpp"
#include "seam/shell.hpp"

namespace pelmora::testing {

class FakeWindow final : public Window {
 public:
  // The address is copied from params, not from the moved-from argument. This relies on params
  // being declared before address, since members are initialized in declaration order.
  explicit FakeWindow(WindowSpec made) : params(std::move(made)), address(params.url) {}

  const std::string& label() const override { return params.label; }
  Result<std::string> url() const override {
    if (closed) return fail("cerrada");
    return address;
  }
  Result<bool> has_focus() const override {
    if (closed || focus_unknown) return fail("sin respuesta");
    return focused;
  }
  Result<> eval(std::string_view script) override { return record("eval:" + std::string(script)); }
  Result<> load(std::string_view url) override {
    address = url;
    return record("load:" + std::string(url));
  }
  Result<> set_title(std::string_view title) override {
    return record("title:" + std::string(title));
  }
  Result<PhysicalPoint> outer_position() const override {
    if (position_unknown) return fail("sin posición");
    return position;
  }
  Result<double> scale_factor() const override {
    if (scale_unknown) return fail("sin escala");
    return scale;
  }
  Result<Screen> screen() const override {
    if (!on_screen) return fail("sin monitor");
    return *on_screen;
  }
  Result<> move_to(PhysicalPoint where) override {
    position = where;
    return record("move");
  }
  Result<> unminimize() override { return record("unminimize"); }
  Result<> show() override { return record("show"); }
  Result<> focus() override { return record("focus"); }
  Result<> focus_with_token(std::string_view token) override {
    return record("focus:" + std::string(token));
  }
  Result<> close() override {
    closed = true;
    return record("close");
  }
  Result<> set_badge(std::optional<std::int64_t> count) override {
    badges.push_back(count);
    return record("badge");
  }
  // Kept apart from requests: the mark is no message to the user of its own.
  Result<> set_attention(bool wanted) override {
    if (closed) return fail("cerrada");
    attention.push_back(wanted);
    return {};
  }
  Result<WindowGeometry> geometry() const override {
    if (closed) return fail("cerrada");
    return current;
  }
  Result<> restore_geometry(const WindowGeometry& g) override {
    restored.push_back(g);
    current = g;
    return record("restore");
  }
  Result<> show_saved_download(const SavedDownloadToast& toast) override {
    saved_toasts.push_back(toast);
    return record("saved:" + toast.text + "|" + std::to_string(toast.duration.count()) + "|" +
                  (toast.offer_open ? "abrir" : "sin abrir"));
  }

  WindowSpec params;
  std::string address;
  bool focused = false;
  bool focus_unknown = false;
  bool position_unknown = false;
  bool scale_unknown = false;
  bool closed = false;
  bool refuse_requests = false;  // every request fails, as on a window being torn down
  double scale = 1.0;
  PhysicalPoint position;
  std::optional<Screen> on_screen;  // none: the window cannot tell
  WindowGeometry current;
  std::vector<WindowGeometry> restored;
  std::vector<std::optional<std::int64_t>> badges;
  std::vector<SavedDownloadToast> saved_toasts;
  std::vector<bool> attention;  // each set_attention, in order
  // Calls in order, refused ones included. Text follows a colon, as in "title:Ana"; move, badge
  // and restore are logged bare, and their values are in position, badges and restored.
  std::vector<std::string> requests;

 private:
  Result<> record(std::string request) {
    requests.push_back(std::move(request));
    if (refuse_requests) return fail("rechazada");
    return {};
  }
};

// A menu part as the fake made it: what it was asked for, and the parts handed to it.
struct FakeMenuPart final : MenuPart {
  enum class Kind { standard, custom, separator, submenu, menubar };
  FakeMenuPart(std::shared_ptr<int> live_count, Kind made_kind)
      : live(std::move(live_count)), kind(made_kind) {
    ++*live;
  }
  // This body runs before the members are destroyed, so the counter is still there to decrement.
  // The children go afterwards, each taking itself off the count.
  ~FakeMenuPart() override { --*live; }

  std::shared_ptr<int> live;
  Kind kind;
  MenuRole role = MenuRole::about;
  std::string label;
  std::optional<std::size_t> access_key;
  std::string id;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::optional<AboutPanel> about;
  std::vector<MenuPartPtr> children;
};

// Makes menu parts that count themselves while alive; the call numbered fail_at (from 0, over
// every make_ call) fails instead.
class FakeMenuMaker final : public MenuMaker {
 public:
  using Kind = FakeMenuPart::Kind;

  Result<MenuPartPtr> make_standard(MenuRole role, MenuLabel label,
                                    std::optional<AboutPanel> about_panel) override {
    return make(Kind::standard, [&](FakeMenuPart& part) {
      part.role = role;
      part.label = label.text;
      part.access_key = label.access_key;
      part.about = std::move(about_panel);
    });
  }
  Result<MenuPartPtr> make_custom(std::string_view id, MenuLabel label, bool enabled,
                                  std::optional<std::string_view> accelerator) override {
    return make(Kind::custom, [&](FakeMenuPart& part) {
      part.id = id;
      part.label = label.text;
      part.access_key = label.access_key;
      part.enabled = enabled;
      if (accelerator) part.accelerator = std::string(*accelerator);
    });
  }
  Result<MenuPartPtr> make_separator() override {
    return make(Kind::separator, [](FakeMenuPart&) {});
  }
  Result<MenuPartPtr> make_submenu(MenuLabel label, bool enabled,
                                   std::vector<MenuPartPtr> items) override {
    return make(Kind::submenu, [&](FakeMenuPart& part) {
      part.label = label.text;
      part.access_key = label.access_key;
      part.enabled = enabled;
      part.children = std::move(items);
    });
  }
  Result<MenuPartPtr> make_menubar(std::vector<MenuPartPtr> submenus) override {
    return make(Kind::menubar, [&](FakeMenuPart& part) { part.children = std::move(submenus); });
  }
  Result<> install_menubar(MenuPartPtr bar) override {
    if (!install_error.empty()) return fail(install_error);
    installed = std::move(bar);
    return {};
  }

  std::shared_ptr<int> live = std::make_shared<int>(0);
  std::size_t calls = 0;
  std::optional<std::size_t> fail_at;
  std::string install_error;
  MenuPartPtr installed;

 private:
  template <class Fill>
  Result<MenuPartPtr> make(Kind kind, Fill fill) {
    // The number is used up even by the failing call, so with fail_at = 2 only the third call
    // fails and the fourth goes through. An empty fail_at equals no number, so nothing fails.
    if (const std::size_t call = calls++; call == fail_at) {
      return fail("sin menú " + std::to_string(call));
    }
    auto part = std::make_unique<FakeMenuPart>(live, kind);
    fill(*part);
    return part;
  }
};

class FakeShell final : public Shell {
 public:
  // Its windows are the application's, shaped by the rules that the composition root installs.
  FakeShell() { install_window_rules(apply_window_rules); }

  WindowPtr window(std::string_view label) const override { return find(label); }
  std::vector<WindowPtr> windows() const override { return {open.begin(), open.end()}; }
  Result<WindowPtr> create_window(WindowSpec params) override {
    created.push_back(params);
    if (!creation_error.empty()) return fail(creation_error);
    if (find(params.label)) return fail("etiqueta repetida");
    auto w = std::make_shared<FakeWindow>(std::move(params));
    open.push_back(w);
    return w;
  }
  std::vector<Screen> screens() const override { return monitors; }
  void show_notification(std::string_view title, std::string_view body,
                         NotificationTag tag) override {
    notifications.emplace_back(title, body);
    notification_tags.push_back(tag);
  }
  void open_external(std::string_view url, std::function<void(ExternalOpenOutcome)> done) override {
    externals.emplace_back(url);
    external_done.push_back(std::move(done));
  }
  std::vector<std::string> content_types(const std::filesystem::path& path) const override {
    const auto found = file_types.find(path.filename().string());
    return found == file_types.end() ? std::vector<std::string>{} : found->second;
  }
  // Through the parents that type_parents gives, as a type database would.
  bool is_kind_of(std::string_view type, std::string_view kind) const override {
    if (type == kind) return true;
    const auto found = type_parents.find(std::string(type));
    return found != type_parents.end() &&
           std::ranges::any_of(found->second,
                               [&](const std::string& parent) { return is_kind_of(parent, kind); });
  }
  void open_file(Window& window, const std::filesystem::path& file) override {
    opened_files.emplace_back(window.label(), file);
  }
  void show_in_folder(Window& window, const std::filesystem::path& file) override {
    shown_in_folder.emplace_back(window.label(), file);
  }
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers.push_back({clock + delay, std::move(task)});
  }
  // Moves the clock on by `by`, running every timer that falls due on the way at its own time,
  // earliest first, as the event loop would.
  void advance(std::chrono::milliseconds by) {
    const auto until = clock + by;
    while (true) {
      const auto next = std::ranges::min_element(timers, {}, &Timer::due);
      if (next == timers.end() || next->due > until) break;
      clock = next->due;
      auto task = std::move(next->task);
      timers.erase(next);
      task();
    }
    clock = until;
  }
  // Runs what was posted, in order, as the event loop would once the current call returns.
  void run_posted() {
    for (auto tasks = std::exchange(posted, {}); auto& task : tasks) task();
  }
  std::optional<std::filesystem::path> user_dir(UserDir which) const override {
    if (which == UserDir::config && !config_dir.empty()) return config_dir;
    if (which == UserDir::downloads && !downloads_dir.empty()) return downloads_dir;
    if (which == UserDir::home && !home_dir.empty()) return home_dir;
    if (which == UserDir::temporary && !temporary_dir.empty()) return temporary_dir;
    return std::nullopt;
  }
  std::string_view download_part_suffix() const override { return part_suffix; }
  std::chrono::steady_clock::time_point now() const override { return clock; }
  void quit() override { quit_requested = true; }
  MenuMaker& menu_maker() override { return menus; }
  void set_page_zoom(double level) override { page_zooms.push_back(level); }

  // Returns null when no window has the label. The concrete type lets a test reach the fields that
  // window() hides behind the interface.
  std::shared_ptr<FakeWindow> find(std::string_view label) const {
    auto it = std::ranges::find_if(open, [&](const auto& w) { return w->label() == label; });
    return it == open.end() ? nullptr : *it;
  }

  std::vector<std::shared_ptr<FakeWindow>> open;
  std::vector<WindowSpec> created;
  std::vector<Screen> monitors;  // the primary first; none by default
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> task;
  };
  std::vector<std::function<void()>> posted;
  std::vector<Timer> timers;
  std::vector<std::string> externals;
  // The types the desktop would give files, by file name; none for a name not listed.
  std::map<std::string, std::vector<std::string>> file_types;
  std::map<std::string, std::vector<std::string>> type_parents;
  // (window label, file) of each file opened or shown in its folder.
  std::vector<std::pair<std::string, std::filesystem::path>> opened_files;
  std::vector<std::pair<std::string, std::filesystem::path>> shown_in_folder;
  // How each hand-over is told to end, to be called by a test as the desktop would.
  std::vector<std::function<void(ExternalOpenOutcome)>> external_done;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<NotificationTag> notification_tags;  // one for each of notifications
  std::string creation_error;
  std::filesystem::path config_dir;
  std::filesystem::path downloads_dir;
  std::filesystem::path home_dir;
  std::filesystem::path temporary_dir;
  std::string part_suffix;
  FakeMenuMaker menus;
  std::vector<double> page_zooms;  // every level the core set, in order
  std::chrono::steady_clock::time_point clock{};
  bool quit_requested = false;
};

}  // namespace pelmora::testing
