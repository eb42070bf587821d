// Downloads in the real engine, where the engine's own file handling meets the application's:
// a name another program takes at the last moment, and a pop-up whose opener has closed.

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string DOWNLOADS_PAGE = ORIGIN + "/test/downloads?href=%2Ffiles%2Finforme.pdf";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The sandbox's desktop names no download folder: downloads go to Downloads in the home.
    folder_ = fs::path(g_get_home_dir()) / "Downloads";
    fs::remove_all(folder_);
    stand_in_->post("/reports/clear");
  }

  // The toasts the test page in a window showed, in the order they appeared.
  std::vector<std::string> toasts() {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& report : json::parse(stand_in_->get("/reports"))) {
      if (report.value("page", "") == "toast") {
        found.emplace_back(report["seq"].get<int>(), report["text"].get<std::string>());
      }
    }
    std::ranges::sort(found);
    std::vector<std::string> texts;
    for (auto& [seq, text] : found) texts.push_back(std::move(text));
    return texts;
  }

  bool logged(const std::string& prefix) {
    for (const auto& entry : json::parse(stand_in_->get("/log"))) {
      if (entry["path"].get<std::string>().starts_with(prefix)) return true;
    }
    return false;
  }

  fs::path folder_;
};

// What a careful program does when it saves a file: it creates it only if the name is free,
// else it tries the next numbered name. Answers where its file went.
fs::path save_as_another_program(const fs::path& wanted, const std::string& content) {
  for (int n = 0;; ++n) {
    const fs::path path =
        n == 0 ? wanted
               : wanted.parent_path() / (wanted.stem().string() + " (otro " + std::to_string(n) +
                                         ")" + wanted.extension().string());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    return path;
  }
}

TEST_F(DownloadTest, AFileAnotherProgramSavesUnderTheChosenNameRightAfterTheChoiceStaysIntact) {
  WindowSpec params = window_spec(*shell_, "main", DOWNLOADS_PAGE, "Prueba", 1360, 880).value();
  std::optional<fs::path> chosen;
  fs::path others;
  auto core_request = params.hooks.download_requested;
  params.hooks.download_requested = [&](Window& window, DownloadId id, std::string_view url,
                                        const fs::path& proposed) {
    chosen = core_request(window, id, url, proposed);
    // Between the application's answer and the engine's first byte, another program saves a
    // file of the user's under the same name, if it still can.
    if (chosen) others = save_as_another_program(*chosen, "del otro programa");
    return chosen;
  };
  bool ended = false;
  auto core_end = params.hooks.download_ended;
  params.hooks.download_ended = [&](Window& window, DownloadId id, std::string_view url,
                                    const DownloadOutcome& outcome) {
    core_end(window, id, url, outcome);
    ended = true;
  };
  auto made = shell_->create_window(std::move(params));
  ASSERT_TRUE(made);
  auto window = *made;
  ASSERT_TRUE(wait_until([&] { return !json::parse(stand_in_->get("/reports")).empty(); }));

  eval(*window, "document.getElementById('descargar').click(); true");
  ASSERT_TRUE(wait_until([&] { return ended; }, 30s));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->parent_path(), folder_);
  EXPECT_NE(others, *chosen);
  EXPECT_EQ(read(others), "del otro programa");
  EXPECT_TRUE(read(*chosen).starts_with("%PDF")) << read(*chosen).substr(0, 20);
  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2; }));
  const std::string name = chosen->filename().string();
  EXPECT_EQ(toasts(), (std::vector<std::string>{"Descargando " + name + "\u2026",
                                                "Listo: " + name + " se guardó en Descargas"}));
}

TEST_F(DownloadTest, APopUpWhoseOpenerHasClosedStillSavesAndTheMainWindowAnnouncesIt) {
  auto main = open_ready("main", DOWNLOADS_PAGE);
  ASSERT_TRUE(main);
  auto conversation = open_ready("conv-7", ORIGIN + "/admin/conversations/7");
  ASSERT_TRUE(conversation);
  // The pop-up's file answers only after its opener has closed.
  ASSERT_EQ(eval(*conversation,
                 "!!window.open('/test/slow?ms=3000&next=%2Ffiles%2Finforme.pdf', 'pago', "
                 "'width=500,height=400')"),
            "true");
  ASSERT_TRUE(wait_until([&] { return logged("/test/slow?"); }));
  ASSERT_TRUE(conversation->close());
  ASSERT_TRUE(wait_until([&] { return shell_->windows().size() == 1; }));

  ASSERT_TRUE(wait_until([&] { return toasts().size() == 2; }, 30s)) << toasts().size();
  EXPECT_EQ(toasts(), (std::vector<std::string>{"Descargando informe.pdf\u2026",
                                                "Listo: informe.pdf se guardó en Descargas"}));
  EXPECT_TRUE(read(folder_ / "informe.pdf").starts_with("%PDF"));

  // The pop-up is the engine's window, not the application's: the test closes it itself.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    // Only windows of pages: the toolkit keeps windows of its own, such as the tooltips'.
    if (view_widget(GTK_WIDGET(item->data)) &&
        GTK_WIDGET(item->data) !=
            gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(*main)))) {
      gtk_widget_destroy(GTK_WIDGET(item->data));
    }
  }
  g_list_free(toplevels);
}

}  // namespace
}  // namespace pelmora::testing
