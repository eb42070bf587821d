/*
 * Checks what may be done with a file after its download: whether opening it could run a program,
 * and which clicks in the "saved" toast open it or show it in its folder. The fixture plays the
 * engine by calling the hooks that create_window put in the window's parameters, in the order
 * request, write, end, click. The end of a download yields a token, and a later click is accepted
 * by that token together with its window, page and input time. Files are real ones in temporary
 * folders, while the types, the clock and the desktop's actions come from FakeShell.
 */
#include "core/policy/download_actions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/base/windows.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;
using testing::FakeWindow;
using testing::TempDir;

// Pages under this address count as the service's own. The same host on another port, or a
// subdomain of it, does not.
const std::string FILES = "https://localhost/files/";

void write(const fs::path& path, std::string_view content = "contenido") {
  // Opening for output truncates a file that exists but does not replace it, so a file written
  // twice this way is still the same file on disk. The tests on replaced files depend on that
  // difference.
  std::ofstream(path) << content;
}

// The part of the desktop's type database that the cases below meet, as its subclass lines say.
void know_types(FakeShell& shell) {
  // Each type lists its direct parents, so a relation can take several steps. application/json
  // reaches application/x-executable through application/javascript and application/ecmascript,
  // and must still not count as a program, whereas application/x-theme is a desktop entry one step
  // up and must.
  shell.type_parents = {
      {"application/x-shellscript", {"application/x-executable", "text/plain"}},
      {"text/x-python", {"application/x-executable", "text/plain"}},
      {"application/json", {"application/javascript"}},
      {"application/javascript", {"application/ecmascript"}},
      {"application/ecmascript", {"application/x-executable"}},
      {"application/x-desktop", {"text/plain"}},
      {"application/x-theme", {"application/x-desktop"}},
      {"application/vnd.android.package-archive", {"application/x-java-archive"}},
      {"application/x-java-archive", {"application/zip"}},
      {"text/csv", {"text/plain"}},
  };
}

TEST(CouldRunTest, ProgramsScriptsDesktopEntriesAndAnythingWithAnExecuteBitRun) {
  struct Case {
    std::string name;
    fs::perms mode;
    std::vector<std::string> types;  // as the desktop would guess them, by name and by content
    bool runs;
  };
  // Mode 0644: readable and writable, with no execute bit, so that a case which runs with this
  // mode does so for its name or its type.
  const auto plain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read;
  const Case cases[] = {
      {"informe.pdf", plain, {"application/pdf"}, false},
      {"datos.csv", plain, {"text/csv", "text/plain"}, false},
      {"notas.txt", plain, {"text/plain"}, false},
      {"foto.png", plain, {"image/png"}, false},
      // Filed under JavaScript by the database, but data to whatever opens it.
      {"datos.json", plain, {"application/json", "text/plain"}, false},
      {"sin-tipo", plain, {}, false},
      // An execute bit for anyone.
      {"informe.pdf", plain | fs::perms::owner_exec, {"application/pdf"}, true},
      {"informe.pdf", plain | fs::perms::group_exec, {"application/pdf"}, true},
      {"informe.pdf", plain | fs::perms::others_exec, {"application/pdf"}, true},
      // By name alone, whatever the type database makes of it.
      {"instalar.sh", plain, {}, true},
      {"INSTALAR.SH", plain, {"text/plain"}, true},
      {"lanzador.desktop", plain, {}, true},
      {"lanzador.desktop. ", plain, {}, true},
      {"programa.exe", plain, {"application/octet-stream"}, true},
      {"paquete.deb", plain, {}, true},
      {"app.AppImage", plain, {}, true},
      // By type: a program whose name says otherwise, a script, a kind of desktop entry, an
      // archive that a program runs.
      {"cv.pdf", plain, {"application/pdf", "application/x-sharedlib"}, true},
      {"leeme", plain, {"text/plain", "application/x-shellscript"}, true},
      {"calcular", plain, {"text/x-python"}, true},
      {"tema", plain, {"application/x-theme"}, true},
      {"juego", plain, {"application/vnd.android.package-archive"}, true},
      {"herramienta", plain, {"application/x-ms-dos-executable"}, true},
  };
  for (const auto& c : cases) {
    // The mode is printed in decimal, which tells the informe.pdf cases apart: 0644 reads 420, and
    // with the owner's execute bit 484.
    SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(c.mode)));
    TempDir dir;
    FakeShell shell;
    know_types(shell);
    const fs::path file = dir.path() / c.name;
    write(file);
    // Set explicitly, since the mode of a newly written file depends on the umask of whoever runs
    // the tests.
    fs::permissions(file, c.mode);
    // The fake looks types up by the bare file name, and they must be in place before could_run
    // asks for them.
    shell.file_types[c.name] = c.types;
    EXPECT_EQ(could_run(shell, file), c.runs);
  }
}

TEST(CouldRunTest, WhatIsNoRegularFileOrCannotBeLookedAtIsTakenToRun) {
  TempDir dir;
  FakeShell shell;
  write(dir.path() / "informe.pdf");
  // The link points at a plain PDF that on its own does not run, so the answer of true below comes
  // from looking at the link itself and not at its target.
  fs::create_symlink(dir.path() / "informe.pdf", dir.path() / "enlace.pdf");
  fs::create_directory(dir.path() / "carpeta.pdf");
  EXPECT_FALSE(could_run(shell, dir.path() / "informe.pdf"));
  EXPECT_TRUE(could_run(shell, dir.path() / "enlace.pdf"));
  EXPECT_TRUE(could_run(shell, dir.path() / "carpeta.pdf"));
  // When the file cannot be examined the answer is the cautious one: it is taken to run, so it is
  // not offered for opening.
  EXPECT_TRUE(could_run(shell, dir.path() / "no-existe.pdf"));
}

TEST(SavedDownloadsTest, TokensAreNeverZeroNorSharedAndOnlyTheLatestAreKept) {
  SavedDownloads saved;
  std::vector<std::uint64_t> tokens;
  // The bound is inclusive, so one entry more than SAVED_DOWNLOADS_KEPT is added and exactly the
  // first has to give way.
  for (std::size_t n = 0; n <= SAVED_DOWNLOADS_KEPT; ++n) {
    tokens.push_back(saved.add({"/d/" + std::to_string(n), {1, n}, "main", true}));
  }
  EXPECT_EQ(std::set(tokens.begin(), tokens.end()).size(), tokens.size());
  EXPECT_EQ(std::ranges::count(tokens, 0u), 0);
  // A token whose entry was dropped finds nothing; it must not lead to the entry that took its
  // place.
  EXPECT_EQ(saved.find(tokens.front()), std::nullopt);
  for (std::size_t n = 1; n < tokens.size(); ++n) {
    const auto entry = saved.find(tokens[n]);
    ASSERT_TRUE(entry) << n;
    EXPECT_EQ(entry->path, "/d/" + std::to_string(n));
  }
}

// Plays the engine and the page for one shell: download runs a whole transfer through the window's
// hooks, and choose sends the click that follows. Tests read the token from the window's last
// saved toast and compare what the shell was asked to open or show.
class DownloadActionsTest : public ::testing::Test {
 protected:
  DownloadActionsTest() {
    shell.downloads_dir = downloads.path();
    know_types(shell);
  }

  FakeWindow& make_window(const std::string& label, const std::string& url = FILES + "pagina") {
    auto made = create_window(shell, label, url, "Pelmora", 800, 600);
    EXPECT_TRUE(made);
    // The reference does not own the window. It is good while the shell's list holds it, so it
    // must not be used after shell.open.clear().
    return *shell.find(label);
  }

  // A whole download of name started and ended in window: the file it saved.
  fs::path download(FakeWindow& window, const std::string& name, bool finished = true) {
    const DownloadId id{++downloads_started};
    const auto path = window.params.hooks.download_requested(window, id, FILES + name, {});
    EXPECT_TRUE(path);
    // A fatal assertion cannot be used in a function that returns a value, so the failed
    // expectation is followed by a plain return before the path is read.
    if (!path) return {};
    write(*path, "1234");
    // The 4 bytes received match the "1234" just written. An unfinished download also announces 8,
    // so it is short as well as failed.
    window.params.hooks.download_ended(window, id, FILES + name,
                                       DownloadOutcome{finished, 4, finished ? 4 : 8});
    return *path;
  }

  // The user's click in window's toast, a moment after the window system delivered it.
  void choose(FakeWindow& window, std::uint64_t token, DownloadAction action,
              const std::string& page_url = FILES + "pagina") {
    window.params.hooks.download_action(window, {token, action, page_url, shell.now() - 100ms});
  }

  std::size_t acted() const { return shell.opened_files.size() + shell.shown_in_folder.size(); }

  TempDir downloads;
  FakeShell shell;
  std::uint64_t downloads_started = 0;
};

TEST_F(DownloadActionsTest, ASavedFileIsAnnouncedWithItsActionsOnlyInAPageOfTheService) {
  struct Case {
    std::string page;
    std::string name;
    bool finished;
    std::string toast;
  };
  // The fake records a toast with actions as its text, its time and whether "Abrir" is offered. A
  // script gets this toast too, but marked "sin abrir". Failures and pages outside the service get
  // the plain script toast, for 4000 ms instead of 10000 and without a token.
  const Case cases[] = {
      {FILES + "pagina", "informe.pdf", true,
       "saved:Listo: informe.pdf se guardó en Descargas|10000|abrir"},
      {FILES + "pagina", "instalar.sh", true,
       "saved:Listo: instalar.sh se guardó en Descargas|10000|sin abrir"},
      {FILES + "pagina", "informe.pdf", false,
       "eval:window.__pelmoraToast && window.__pelmoraToast(\"No se pudo descargar informe.pdf\", "
       "4000)"},
      // Another site's page, the service on another port or a subdomain, the start page.
      {"https://127.0.0.1/pagina", "informe.pdf", true,
       "eval:window.__pelmoraToast && window.__pelmoraToast(\"Listo: informe.pdf se guardó en "
       "Descargas\", 4000)"},
      {"https://localhost:8443/pagina", "informe.pdf", true,
       "eval:window.__pelmoraToast && window.__pelmoraToast(\"Listo: informe.pdf se guardó en "
       "Descargas\", 4000)"},
      {"https://www.localhost/pagina", "informe.pdf", true,
       "eval:window.__pelmoraToast && window.__pelmoraToast(\"Listo: informe.pdf se guardó en "
       "Descargas\", 4000)"},
      {"pelmora://app/index.html", "informe.pdf", true,
       "eval:window.__pelmoraToast && window.__pelmoraToast(\"Listo: informe.pdf se guardó en "
       "Descargas\", 4000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + c.name);
    TempDir folder;
    // A fresh folder per case keeps the name plain; in a shared one the second informe.pdf would
    // be saved as "informe (1).pdf" and the toast would differ.
    shell.downloads_dir = folder.path();
    auto& window = make_window("main", c.page);
    download(window, c.name, c.finished);
    ASSERT_FALSE(window.requests.empty());
    // The last request is compared because the toast for the start of the download comes before
    // it.
    EXPECT_EQ(window.requests.back(), c.toast);
    if (!window.saved_toasts.empty()) {
      EXPECT_NE(window.saved_toasts.back().token, 0u);
    }
    (void)window.close();
    // With the list emptied, find("main") in the next case can give nothing but the new window.
    shell.open.clear();
  }
}

TEST_F(DownloadActionsTest, AClickInTheToastOpensOrShowsTheFileItsDownloadSaved) {
  auto& window = make_window("main");
  const fs::path file = download(window, "informe.pdf");
  ASSERT_EQ(window.saved_toasts.size(), 1u);
  const auto token = window.saved_toasts.back().token;
  choose(window, token, DownloadAction::show_in_folder);
  // The same token serves a second choice: a click does not use it up.
  choose(window, token, DownloadAction::open);
  using Done = std::vector<std::pair<std::string, fs::path>>;
  EXPECT_EQ(shell.shown_in_folder, (Done{{"main", file}}));
  EXPECT_EQ(shell.opened_files, (Done{{"main", file}}));
}

TEST_F(DownloadActionsTest, NothingActsWithoutARecentInputInAPageOfTheServiceOfTheSameWindow) {
  auto& main = make_window("main");
  // This window also shows a page of the service, so when it sends the token it is refused just
  // for not being the window that made the download.
  auto& other = make_window("conv-7");
  const fs::path file = download(main, "informe.pdf");
  const auto token = main.saved_toasts.back().token;
  struct Case {
    std::string what;
    FakeWindow* window;
    DownloadActionRequest request;
  };
  // Input ages are measured from this one reading: 5001 ms is refused and 5000 ms accepted below,
  // so the shell's clock must not move on during the test.
  const auto now = shell.now();
  const std::string page = FILES + "pagina";
  const Case cases[] = {
      {"no input", &main, {token, DownloadAction::open, page, std::nullopt}},
      {"an input too long ago", &main, {token, DownloadAction::open, page, now - 5001ms}},
      {"a token never given", &main, {token + 1, DownloadAction::open, page, now}},
      {"no token", &main, {0, DownloadAction::show_in_folder, page, now}},
      {"another window", &other, {token, DownloadAction::open, page, now}},
      {"another site's page", &main, {token, DownloadAction::open, "https://127.0.0.1/", now}},
      {"the start page", &main, {token, DownloadAction::open, "pelmora://app/index.html", now}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto action : {DownloadAction::open, DownloadAction::show_in_folder}) {
      DownloadActionRequest request = c.request;
      // Replaces the action written in the table, so each case is tried with both.
      request.action = action;
      c.window->params.hooks.download_action(*c.window, request);
    }
    EXPECT_EQ(acted(), 0u);
  }
  // The same choice with its input, just within reach, acts.
  main.params.hooks.download_action(main, {token, DownloadAction::open, page, now - 5000ms});
  // Shows that the token was good all along, and that the refused attempts did not spend it.
  EXPECT_EQ(shell.opened_files.size(), 1u);
}

TEST_F(DownloadActionsTest, OnlyTheVeryFileTheDownloadSavedIsActedOn) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"renamed", [](const fs::path& file) { fs::rename(file, file.string() + ".old"); }},
      {"replaced by another file",
       [](const fs::path& file) {
         // The new file is written beside the old one and renamed over it, which puts a different
         // file under the same name. Writing straight into the old one would have kept its
         // identity.
         write(file.string() + ".nuevo", "otro");
         fs::rename(file.string() + ".nuevo", file);
       }},
      {"replaced by a link to it",
       [](const fs::path& file) {
         // The link leads to the very file the download saved, and is still refused: what stands
         // at the saved path must be that file itself.
         fs::rename(file, file.string() + ".old");
         fs::create_symlink(file.string() + ".old", file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    shell.downloads_dir = folder.path();
    auto& window = make_window("main");
    const fs::path file = download(window, "informe.pdf");
    c.change(file);
    choose(window, window.saved_toasts.back().token, DownloadAction::open);
    choose(window, window.saved_toasts.back().token, DownloadAction::show_in_folder);
    // The lists of the shell are not cleared between cases, so zero here also covers the cases
    // before.
    EXPECT_EQ(acted(), 0u);
    (void)window.close();
    shell.open.clear();
  }
}

TEST_F(DownloadActionsTest, AFileThatCouldRunIsOnlyShownInItsFolder) {
  auto& window = make_window("main");
  // Offered without "Abrir": a page that sends the choice anyway opens nothing.
  const fs::path script = download(window, "instalar.sh");
  ASSERT_FALSE(window.saved_toasts.back().offer_open);
  choose(window, window.saved_toasts.back().token, DownloadAction::open);
  EXPECT_TRUE(shell.opened_files.empty());
  // Refusing to open leaves the token valid for showing the file in its folder.
  choose(window, window.saved_toasts.back().token, DownloadAction::show_in_folder);
  EXPECT_EQ(shell.shown_in_folder.size(), 1u);

  // Offered with "Abrir", and given an execute bit before the click: looked at again.
  const fs::path file = download(window, "informe.pdf");
  ASSERT_TRUE(window.saved_toasts.back().offer_open);
  // The toast's offer dates from the end of the download, so it cannot be relied on at the time of
  // the click.
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
  choose(window, window.saved_toasts.back().token, DownloadAction::open);
  EXPECT_TRUE(shell.opened_files.empty());
  choose(window, window.saved_toasts.back().token, DownloadAction::show_in_folder);
  EXPECT_EQ(shell.shown_in_folder.size(), 2u);
}

}  // namespace
}  // namespace pelmora
