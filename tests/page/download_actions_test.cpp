// What a saved download's toast offers, in the real engine and with real input: "Abrir" hands the
// file to the desktop's default application (the recorder installed as such), "Mostrar en la
// carpeta" asks the file manager (a recorder on the session bus) to show it, and nothing a page
// does on its own reaches either. The buttons are found on screen by their colours, as a person
// finds them: the page's scripts cannot see inside the toast, and neither can the test.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"
#include "file_manager_recorder.hpp"
#include "url_recorder.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);

std::string downloads_page(const std::string& file) {
  return ORIGIN + "/test/downloads?href=%2Ffiles%2F" + file;
}

struct Rgb {
  guint8 r, g, b;
};
// The buttons' faces (src/web/saved_download.js).
constexpr Rgb OPEN_BUTTON{0xFB, 0x5D, 0x52};
constexpr Rgb SHOW_BUTTON{0x4A, 0x3A, 0x5C};

// A script that finds the toast of a saved file among the body's children: the one that takes
// the pointer (the other toasts let it through).
const std::string FIND_TOAST =
    "[...document.body.children].find(e => e.tagName === 'DIV' && "
    "e.textContent.startsWith('Listo: ') && getComputedStyle(e).pointerEvents !== 'none')";

std::string path_of(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string text = path ? path : "";
  g_free(path);
  return text;
}

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

class DownloadActionsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    folder_ = fs::path(g_get_home_dir()) / "Downloads";
    fs::remove_all(folder_);
    opened_.clear();
  }

  // The middle of the area of the window's page painted exactly in colour, in the coordinates
  // of the page's viewport; none when no such pixel shows.
  std::optional<std::pair<double, double>> find_colour(Window& window, Rgb colour) {
    GtkWidget* view = GTK_WIDGET(gtk::GtkShell::web_view(window));
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int x0 = 0, y0 = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &x0, &y0);
    const int width = gtk_widget_get_allocated_width(view);
    const int height = gtk_widget_get_allocated_height(view);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), x0, y0, width, height);
    if (!shot) return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guint8* pixels = gdk_pixbuf_read_pixels(shot);
    int left = width, right = -1, top_row = height, bottom = -1;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
        const guint8* p = pixels + y * stride + x * channels;
        if (p[0] == colour.r && p[1] == colour.g && p[2] == colour.b) {
          left = std::min(left, x);
          right = std::max(right, x);
          top_row = std::min(top_row, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    g_object_unref(shot);
    if (right < 0) return std::nullopt;
    return std::pair{(left + right) / 2.0, (top_row + bottom) / 2.0};
  }

  // A real click in the middle of the button of that colour, once it shows.
  bool click_button(Window& window, Rgb colour) {
    std::optional<std::pair<double, double>> at;
    if (!wait_until([&] { return (at = find_colour(window, colour)).has_value(); })) return false;
    return pointer_to(window, at->first, at->second) && xdotool("click 1");
  }

  bool toast_shows(Window& window) { return eval(window, "!!" + FIND_TOAST) == "true"; }

  // Starts the download the page links to (the page's own doing, as a script may) and waits until
  // its toast has shown with its buttons.
  void download(Window& window) {
    ASSERT_EQ(eval(window, "document.getElementById('descargar').click(); true"), "true");
    ASSERT_TRUE(wait_until([&] { return find_colour(window, SHOW_BUTTON).has_value(); }, 30s))
        << "no toast with its buttons";
    ASSERT_TRUE(toast_shows(window));
  }

  // The files the default application was given, as paths.
  std::vector<std::string> opened() {
    std::vector<std::string> paths;
    for (const auto& uri : opened_.uris()) paths.push_back(path_of(uri));
    return paths;
  }

  fs::path folder_;
  UrlRecorder opened_;
};

TEST_F(DownloadActionsTest, ARealClickShowsTheSavedFileInTheFileManagerAndAnotherOpensIt) {
  FileManagerRecorder file_manager;
  auto window = open_ready("main", downloads_page("informe.pdf"));
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(download(*window));
  ASSERT_TRUE(click_button(*window, SHOW_BUTTON));
  ASSERT_TRUE(wait_until([&] { return !file_manager.calls().empty(); }));
  const auto call = file_manager.calls().front();
  EXPECT_EQ(call.method, "ShowItems");
  EXPECT_EQ(call.uris, std::vector<std::string>{uri_of(folder_ / "informe.pdf")});
  // The time of the click, for the desktop's focus rules.
  EXPECT_TRUE(
      std::regex_match(call.startup_id, std::regex("pelmora-[0-9]+-[0-9]+_TIME[1-9][0-9]*")))
      << call.startup_id;
  // An action taken, the toast goes.
  EXPECT_TRUE(wait_until([&] { return !toast_shows(*window); }));

  ASSERT_NO_FATAL_FAILURE(download(*window));
  ASSERT_TRUE(click_button(*window, OPEN_BUTTON));
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{(folder_ / "informe (1).pdf").string()});
  EXPECT_EQ(file_manager.calls().size(), 1u);
}

TEST_F(DownloadActionsTest, WithoutAFileManagerTheFolderGoesToTheDefaultHandler) {
  auto window = open_ready("main", downloads_page("informe.pdf"));
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(download(*window));
  ASSERT_TRUE(click_button(*window, SHOW_BUTTON));
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{folder_.string()});
}

TEST_F(DownloadActionsTest, APageCanNeitherReachTheToastsButtonsNorCallTheirActions) {
  FileManagerRecorder file_manager;
  auto window = open_ready("main", downloads_page("informe.pdf"));
  ASSERT_TRUE(window);
  // Before any toast: every shadow root made from now on is kept, whatever its mode.
  ASSERT_EQ(eval(*window, R"js((() => {
    window.__raices = [];
    const attach = Element.prototype.attachShadow;
    Element.prototype.attachShadow = function (init) {
      const root = attach.call(this, init);
      window.__raices.push(root);
      return root;
    };
    return true;
  })())js"),
            "true");
  ASSERT_NO_FATAL_FAILURE(download(*window));

  // Everything the page can lay hands on in the toast, clicked, pressed and keyed in every way
  // a script can.
  const auto attack = json::parse(eval(*window, "(() => { const host = " + FIND_TOAST + R"js(;
    const found = [host];
    if (host.shadowRoot) found.push(...host.shadowRoot.querySelectorAll('*'));
    for (const root of window.__raices) found.push(...root.querySelectorAll('*'));
    const box = host.getBoundingClientRect();
    for (let x = box.left + 1; x < box.right; x += 6) {
      for (let y = box.top + 1; y < box.bottom; y += 6) {
        const at = document.elementFromPoint(x, y);
        if (at && !found.includes(at)) found.push(at);
      }
    }
    for (const el of found) {
      if (el.click) el.click();
      const box = el.getBoundingClientRect();
      const point = {bubbles: true, composed: true, cancelable: true,
                     clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) {
        el.dispatchEvent(type.startsWith('pointer') ? new PointerEvent(type, point)
                                                    : new MouseEvent(type, point));
      }
      if (el.focus) el.focus();
      for (const key of ['Enter', ' ', 'Escape']) {
        for (const type of ['keydown', 'keypress', 'keyup']) {
          el.dispatchEvent(new KeyboardEvent(type, {key, bubbles: true, composed: true}));
        }
      }
    }
    return {reached: found.length, shadow: host.shadowRoot !== null,
            roots: window.__raices.length};
  })())js"));
  EXPECT_GE(attack.value("reached", 0), 1);
  EXPECT_FALSE(attack.value("shadow", true));
  EXPECT_EQ(attack.value("roots", -1), 0);

  // And the bridge, with whatever names and arguments a page might guess.
  const std::string file = (folder_ / "informe.pdf").string();
  const auto outcomes = json::parse(eval_async(*window, R"js(
    const names = ['open_download', 'download_action', 'open_file', 'show_in_folder', 'open',
                   'show', 'abrir', 'mostrar_en_la_carpeta'];
    const args = [{token: 1}, {id: 1, action: 'open'}, {download: 1}, {path: )js" +
                                                            json(file).dump() + R"js(}];
    const calls = [];
    for (const name of names) {
      for (const arg of args) calls.push(window.__DESKTOP_BRIDGE__.invoke(name, arg));
    }
    return (await Promise.allSettled(calls)).map(outcome => outcome.status);
  )js"));
  ASSERT_TRUE(outcomes.is_array());
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "rejected");

  // Given time to arrive, nothing has: no file opened, none shown, and the toast still waits.
  pump_for(1500ms);
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(file_manager.calls().empty());
  EXPECT_TRUE(toast_shows(*window));

  // The person's own click on the same toast still works.
  ASSERT_TRUE(click_button(*window, OPEN_BUTTON));
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{file});
}

TEST_F(DownloadActionsTest, AFileThatCouldRunGetsNoOpenButtonOnlyItsFolder) {
  FileManagerRecorder file_manager;
  struct Case {
    std::string name;
    bool execute_bit;  // given before the download ends, as if the engine had written it so
  };
  const Case cases[] = {{"instalar.sh", false}, {"lanzador.desktop", false}, {"informe.pdf", true}};
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSpec params =
        window_spec(*shell_, "main", downloads_page(c.name), "Prueba", 1360, 880).value();
    auto core_end = params.hooks.download_ended;
    params.hooks.download_ended = [&, core_end](Window& w, DownloadId id, std::string_view url,
                                                const DownloadOutcome& outcome) {
      if (c.execute_bit) ::chmod((folder_ / c.name).c_str(), 0755);
      core_end(w, id, url, outcome);
    };
    auto made = shell_->create_window(std::move(params));
    ASSERT_TRUE(made);
    auto window = *made;
    ASSERT_TRUE(wait_until([&] {
      return eval(*window, "location.href + ' ' + document.readyState") ==
             "\"" + downloads_page(c.name) + " complete\"";
    }));
    ASSERT_NO_FATAL_FAILURE(download(*window));
    EXPECT_FALSE(find_colour(*window, OPEN_BUTTON)) << "an Abrir button shows";
    ASSERT_TRUE(click_button(*window, SHOW_BUTTON));
    ASSERT_TRUE(wait_until([&] { return file_manager.calls().size() == shown + 1; }));
    EXPECT_EQ(file_manager.calls().back().uris, std::vector<std::string>{uri_of(folder_ / c.name)});
    ++shown;
    (void)window->close();
    ASSERT_TRUE(wait_until([&] { return shell_->windows().empty(); }));
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(DownloadActionsTest, AFileGivenAnExecuteBitAfterItsToastShowedIsNotOpened) {
  auto window = open_ready("main", downloads_page("informe.pdf"));
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(download(*window));
  ASSERT_TRUE(wait_until([&] { return find_colour(*window, OPEN_BUTTON).has_value(); }));
  ASSERT_EQ(::chmod((folder_ / "informe.pdf").c_str(), 0755), 0);
  ASSERT_TRUE(click_button(*window, OPEN_BUTTON));
  // The click reached the toast, which went; the application refused the file.
  ASSERT_TRUE(wait_until([&] { return !toast_shows(*window); }));
  pump_for(1500ms);
  EXPECT_TRUE(opened().empty());
}

TEST_F(DownloadActionsTest, TheToastsTimeStandsStillWhileThePointerOrTheFocusIsInIt) {
  auto window = open_ready("main", downloads_page("informe.pdf"));
  ASSERT_TRUE(window);
  // Well away from the toast, at the bottom of the page, and from the page's box.
  ASSERT_TRUE(pointer_to(*window, 900, 300));
  const auto show = [&](std::chrono::milliseconds duration = 1500ms) {
    ASSERT_TRUE(window->show_saved_download(
        {"Listo: informe.pdf se guardó en Descargas", duration, 1, true}));
    ASSERT_TRUE(wait_until([&] { return find_colour(*window, SHOW_BUTTON).has_value(); }));
  };
  const auto centre = [&] {
    return json::parse(eval(*window, "(r => [r.left + r.width / 2, r.top + r.height / 2])(" +
                                         FIND_TOAST + ".getBoundingClientRect())"));
  };

  // The pointer over it: it stays well past its time, and goes once the pointer leaves.
  ASSERT_NO_FATAL_FAILURE(show());
  const auto at = centre();
  ASSERT_TRUE(pointer_to(*window, at[0].get<double>(), at[1].get<double>() - 12));
  pump_for(3500ms);
  EXPECT_TRUE(toast_shows(*window));
  ASSERT_TRUE(pointer_to(*window, 900, 300));
  EXPECT_TRUE(wait_until([&] { return !toast_shows(*window); }, 10s));

  // The keyboard focus in it (Shift+Tab from nowhere reaches the page's last button, the
  // toast's): the same, until the focus leaves at a click elsewhere in the page.
  ASSERT_TRUE(focus(*window));
  ASSERT_NO_FATAL_FAILURE(show());
  ASSERT_EQ(eval(*window, "document.activeElement.blur(); true"), "true");
  ASSERT_TRUE(xdotool("key shift+Tab"));
  ASSERT_TRUE(wait_until(
      [&] { return eval(*window, "document.activeElement === " + FIND_TOAST) == "true"; }));
  pump_for(3500ms);
  EXPECT_TRUE(toast_shows(*window));
  ASSERT_TRUE(xdotool("click 1"));  // the pointer is still at the empty place
  EXPECT_TRUE(wait_until([&] { return !toast_shows(*window); }, 10s));

  // Escape with the focus in it closes it, one without a time of its own too. The click above
  // made its place the start of Tab's walk, so Shift+Tab would walk back out of the page (to
  // the window's menu bar) before it came round to the toast; Tab walks forward from there,
  // through what the page has after that place, to the toast, which is the page's last stop.
  ASSERT_TRUE(focus(*window));
  ASSERT_NO_FATAL_FAILURE(show(0ms));
  ASSERT_EQ(eval(*window, "document.activeElement.blur(); true"), "true");
  const auto toast_focused = [&] {
    return eval(*window, "document.activeElement === " + FIND_TOAST) == "true";
  };
  for (int press = 0; press < 6 && !toast_focused(); ++press) {
    ASSERT_TRUE(xdotool("key Tab"));
    wait_until(toast_focused, 1s);
  }
  ASSERT_TRUE(toast_focused());
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_TRUE(wait_until([&] { return !toast_shows(*window); }));
}

}  // namespace
}  // namespace pelmora::testing
