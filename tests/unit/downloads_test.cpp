#include "policy/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/url.hpp"
#include "app/window_factory.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::FakeWindow;
using testing::TempDir;

const std::string FILES = "https://localhost/files/";

void touch(const fs::path& path, std::string_view content = "del usuario") {
  std::ofstream(path) << content;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string toast_script(std::string_view text_literal, int ms) {
  return "eval:window.__pelmoraToast && window.__pelmoraToast(" + std::string(text_literal) + ", " +
         std::to_string(ms) + ")";
}

TEST(FileNameFromUrlTest, DecodesTheLastSegmentIntoANameThatStaysInItsFolder) {
  struct Case {
    std::string url;
    std::string name;
  };
  const Case cases[] = {
      {FILES + "informe.pdf", "informe.pdf"},
      {FILES + "mi%20cv.pdf", "mi cv.pdf"},
      {FILES + "a%2Fb.txt", "a_b.txt"},
      {FILES + "a%2fb.txt", "a_b.txt"},
      {FILES + "a%5Cb.txt", "a_b.txt"},
      {FILES + "a\\b.txt", "a_b.txt"},
      {FILES + "100%.txt", "100%.txt"},
      {FILES + "%zz", "%zz"},
      {FILES + "%4", "%4"},
      {FILES + "%E9t%E9.txt", "\uFFFDt\uFFFD.txt"},
      {FILES + "%C3%A9t%c3%a9.txt", "\u00E9t\u00E9.txt"},
      {FILES + "%F0%9F%98%80.txt", "\U0001F600.txt"},
      {FILES + "%ED%A0%80.txt", "\uFFFD\uFFFD\uFFFD.txt"},  // a surrogate is not UTF-8
      {FILES + "datos.tar.gz", "datos.tar.gz"},
      {FILES + ".env", ".env"},
      {FILES + "LEEME", "LEEME"},
      {FILES + "informe.", "informe."},
      {FILES + "a%00b.txt", "a_b.txt"},
      {FILES + "%00", "_"},
      {FILES + "%2E", "descarga"},
      {FILES + "%2E%2E", "descarga"},
      {FILES + "%2e%2e", "descarga"},
      {FILES + "...", "..."},
      {FILES + "informe.pdf?nombre=otro.pdf#x", "informe.pdf"},
      {FILES, "descarga"},
      {"https://localhost", "descarga"},
      {"https://localhost/", "descarga"},
      {"data:text/plain,hola", "descarga"},
      {"https://localhost/a/b/c/ultimo", "ultimo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url);
    const std::string name = file_name_from_url(*url);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
  }
}

TEST(ChooseDownloadPathTest, TakesThePlainNameOrTheFirstFreeNumberedOne) {
  struct Case {
    std::vector<std::string> present;
    std::string base;
    std::string chosen;
  };
  const Case cases[] = {
      {{}, "informe.pdf", "informe.pdf"},
      {{"informe.pdf"}, "informe.pdf", "informe (1).pdf"},
      {{"informe.pdf", "informe (1).pdf"}, "informe.pdf", "informe (2).pdf"},
      {{"informe.pdf", "informe (2).pdf"}, "informe.pdf", "informe (1).pdf"},
      {{"datos.tar.gz"}, "datos.tar.gz", "datos.tar (1).gz"},
      {{".env"}, ".env", ".env (1)"},
      {{"LEEME"}, "LEEME", "LEEME (1)"},
      {{"informe."}, "informe.", "informe (1)."},
      {{}, ".", "descarga (1)"},
      {{}, "..", "descarga (1)"},
      {{"descarga (1)"}, ".", "descarga (2)"},
      {{}, "mi cv.pdf", "mi cv.pdf"},
      {{}, "a/b.txt", "a_b.txt"},
      {{}, std::string("a\0b.txt", 7), "a_b.txt"},
      {{}, "", "descarga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    TempDir dir;
    for (const auto& name : c.present) touch(dir.path() / name);
    const auto chosen = choose_download_path(dir.path(), c.base);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir.path() / c.chosen);
    EXPECT_EQ(chosen->parent_path(), dir.path());
  }
}

TEST(ChooseDownloadPathTest, AFolderOrADanglingLinkTakesTheNameToo) {
  TempDir dir;
  fs::create_directory(dir.path() / "carpeta");
  fs::create_symlink(dir.path() / "no-existe", dir.path() / "enlace.pdf");
  EXPECT_EQ(choose_download_path(dir.path(), "carpeta"), dir.path() / "carpeta (1)");
  EXPECT_EQ(choose_download_path(dir.path(), "enlace.pdf"), dir.path() / "enlace (1).pdf");
}

TEST(ChooseDownloadPathTest, WhenEveryNumberIsTakenNothingIsChosenAndNothingIsTouched) {
  TempDir dir;
  touch(dir.path() / "informe.pdf", "el original");
  for (int n = 1; n <= 998; ++n) touch(dir.path() / ("informe (" + std::to_string(n) + ").pdf"));
  EXPECT_EQ(choose_download_path(dir.path(), "informe.pdf"), dir.path() / "informe (999).pdf");
  touch(dir.path() / "informe (999).pdf");
  EXPECT_EQ(choose_download_path(dir.path(), "informe.pdf"), std::nullopt);
  EXPECT_EQ(read(dir.path() / "informe.pdf"), "el original");
}

TEST(DownloadReservationsTest, TwoDownloadsOfOneNameAtOnceGetTwoNamesUntilTheyEnd) {
  TempDir dir;
  DownloadReservations reservations;
  const auto first = reservations.reserve(dir.path(), "informe.pdf");
  const auto second = reservations.reserve(dir.path(), "informe.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir.path() / "informe.pdf");
  EXPECT_EQ(*second, dir.path() / "informe (1).pdf");
  reservations.release(*first);
  EXPECT_FALSE(reservations.reserved(*first));
  EXPECT_TRUE(reservations.reserved(*second));
  // Released and still absent on disk: free again. The second is still being written.
  EXPECT_EQ(reservations.reserve(dir.path(), "informe.pdf"), dir.path() / "informe.pdf");
  EXPECT_EQ(reservations.reserve(dir.path(), "informe.pdf"), dir.path() / "informe (2).pdf");
}

TEST(PendingDownloadsTest, EndsMatchTheOldestEntryOfTheSameAddress) {
  PendingDownloads pending;
  pending.add({FILES + "informe.pdf", "informe.pdf", std::nullopt});
  pending.add({FILES + "otro.pdf", "otro.pdf", std::nullopt});
  pending.add({FILES + "informe.pdf", "informe (1).pdf", std::nullopt});
  EXPECT_EQ(pending.take(FILES + "INFORME.pdf"), std::nullopt);
  EXPECT_EQ(pending.take(FILES + "informe.pdf")->display_name, "informe.pdf");
  EXPECT_EQ(pending.take(FILES + "informe.pdf")->display_name, "informe (1).pdf");
  EXPECT_EQ(pending.take(FILES + "informe.pdf"), std::nullopt);
  EXPECT_EQ(pending.size(), 1u);
}

class DownloadHooksTest : public ::testing::Test {
 protected:
  DownloadHooksTest() { shell.downloads_dir = downloads.path(); }

  FakeWindow& make_window(const std::string& label) {
    auto made = create_window(shell, label, FILES + "pagina", "Pelmora", 800, 600);
    EXPECT_TRUE(made);
    return *shell.find(label);
  }

  std::optional<fs::path> request(FakeWindow& window, const std::string& url,
                                  const fs::path& proposed = {}) {
    return window.params.hooks.download_requested(window, url, proposed);
  }
  void end(FakeWindow& window, const std::string& url, bool success) {
    window.params.hooks.download_ended(window, url, success);
  }

  TempDir downloads;
  FakeShell shell;
};

TEST_F(DownloadHooksTest, AStartAndASuccessToastNameTheChosenFile) {
  touch(downloads.path() / "informe.pdf");
  touch(downloads.path() / "informe (1).pdf");
  auto& window = make_window("main");
  EXPECT_EQ(request(window, FILES + "informe.pdf", "/x/informe.pdf"),
            downloads.path() / "informe (2).pdf");
  end(window, FILES + "informe.pdf", true);
  const std::vector<std::string> expected = {
      toast_script("\"Descargando informe (2).pdf\u2026\"", 2500),
      toast_script("\"Listo: informe (2).pdf se guardó en Descargas\"", 4000)};
  EXPECT_EQ(window.requests, expected);
}

TEST_F(DownloadHooksTest, TheNameComesFromTheProposalElseFromTheAddress) {
  struct Case {
    std::string url;
    fs::path proposed;
    std::string name;
  };
  const Case cases[] = {
      {FILES + "informe.pdf", "/descargas/sugerido.pdf", "sugerido.pdf"},
      {FILES + "mi%20cv.pdf", "", "mi cv.pdf"},
      {FILES + "mi%20cv.pdf", "/descargas/\xff.pdf", "mi cv.pdf"},
      {FILES, "", "descarga"},
      {"data:text/plain,hola", "", "descarga"},
      {"no es una dirección", "", "descarga"},
  };
  auto& window = make_window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(request(window, c.url, c.proposed), downloads.path() / c.name);
    end(window, c.url, true);
  }
}

TEST_F(DownloadHooksTest, AFailureNamesTheFileChosenAtTheStart) {
  touch(downloads.path() / "informe.pdf");
  auto& window = make_window("main");
  ASSERT_TRUE(request(window, FILES + "informe.pdf"));
  end(window, FILES + "informe.pdf", false);
  EXPECT_EQ(window.requests.back(), toast_script("\"No se pudo descargar informe (1).pdf\"", 4000));
}

TEST_F(DownloadHooksTest, TheSameAddressTwiceEndsInStartOrderAndAnUnknownEndUsesTheAddress) {
  auto& window = make_window("main");
  EXPECT_EQ(request(window, FILES + "informe.pdf"), downloads.path() / "informe.pdf");
  EXPECT_EQ(request(window, FILES + "informe.pdf"), downloads.path() / "informe (1).pdf");
  window.requests.clear();
  end(window, FILES + "informe.pdf", true);
  end(window, FILES + "informe.pdf", false);
  end(window, FILES + "mi%20cv.pdf", true);
  const std::vector<std::string> expected = {
      toast_script("\"Listo: informe.pdf se guardó en Descargas\"", 4000),
      toast_script("\"No se pudo descargar informe (1).pdf\"", 4000),
      toast_script("\"Listo: mi cv.pdf se guardó en Descargas\"", 4000)};
  EXPECT_EQ(window.requests, expected);
}

TEST_F(DownloadHooksTest, EachWindowKeepsItsOwnListButNamesAreReservedAcrossWindows) {
  auto& main = make_window("main");
  auto& other = make_window("conv-7");
  EXPECT_EQ(request(main, FILES + "informe.pdf"), downloads.path() / "informe.pdf");
  EXPECT_EQ(request(other, FILES + "informe.pdf"), downloads.path() / "informe (1).pdf");
  other.requests.clear();
  end(other, FILES + "informe.pdf", true);
  end(other, FILES + "informe.pdf", true);  // main's download: not in this window's list
  const std::vector<std::string> expected = {
      toast_script("\"Listo: informe (1).pdf se guardó en Descargas\"", 4000),
      toast_script("\"Listo: informe.pdf se guardó en Descargas\"", 4000)};
  EXPECT_EQ(other.requests, expected);
  // main's reservation is still held, since its end has not come.
  EXPECT_EQ(request(other, FILES + "informe.pdf"), downloads.path() / "informe (1).pdf");
  end(main, FILES + "informe.pdf", true);
  end(other, FILES + "informe.pdf", true);
  EXPECT_EQ(request(main, FILES + "informe.pdf"), downloads.path() / "informe.pdf");
  end(main, FILES + "informe.pdf", true);
}

TEST_F(DownloadHooksTest, WithEveryNameTakenTheDownloadIsRefusedAndItsEndFails) {
  touch(downloads.path() / "informe.pdf", "el original");
  for (int n = 1; n <= 999; ++n) {
    touch(downloads.path() / ("informe (" + std::to_string(n) + ").pdf"));
  }
  auto& window = make_window("main");
  EXPECT_EQ(request(window, FILES + "informe.pdf"), std::nullopt);
  end(window, FILES + "informe.pdf", false);
  const std::vector<std::string> expected = {
      toast_script("\"No se pudo descargar informe.pdf\"", 4000)};
  EXPECT_EQ(window.requests, expected);
  EXPECT_EQ(read(downloads.path() / "informe.pdf"), "el original");
}

TEST_F(DownloadHooksTest, TheFolderIsDownloadsMadeIfMissingElseTheTemporaryFolder) {
  TempDir temporary;
  shell.temporary_dir = temporary.path();
  shell.downloads_dir = downloads.path() / "Descargas";
  auto& window = make_window("main");
  EXPECT_EQ(request(window, FILES + "a.txt"), downloads.path() / "Descargas" / "a.txt");
  EXPECT_TRUE(fs::is_directory(downloads.path() / "Descargas"));
  shell.downloads_dir.clear();
  EXPECT_EQ(request(window, FILES + "b.txt"), temporary.path() / "b.txt");
  end(window, FILES + "b.txt", true);
  EXPECT_EQ(window.requests.back(), toast_script("\"Listo: b.txt se guardó en Descargas\"", 4000));
  end(window, FILES + "a.txt", true);
}

TEST(ShowToastTest, TextsAreQuotedForThePageAndTheCallIsGuarded) {
  struct Case {
    std::string text;
    int ms;
    std::string script;
  };
  const Case cases[] = {
      {"Hola", 2500, toast_script("\"Hola\"", 2500)},
      {"a \"b\" \\ c\n", 4000, toast_script("\"a \\\"b\\\" \\\\ c\\n\"", 4000)},
      {"</script>\u2028", 0, toast_script("\"</script>\\u2028\"", 0)},
  };
  for (const auto& c : cases) {
    WindowSpec params;
    params.label = "main";
    FakeWindow window(params);
    show_toast(window, c.text, std::chrono::milliseconds(c.ms));
    EXPECT_EQ(window.requests, std::vector<std::string>{c.script});
  }
}

}  // namespace
}  // namespace pelmora
