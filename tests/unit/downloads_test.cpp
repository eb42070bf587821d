/*
 * Checks downloads from the claim of a name on disk to the toast at the end. The first tests call
 * the claiming, completeness and removal functions directly on temporary folders. The fixture then
 * plays the engine through the window's hooks: a request returns the claimed path, the test writes
 * the bytes there, and the end reports the outcome under the same DownloadId. That id, kept in a
 * list per window, ties an end to its file, while toasts go to the window or, once it has closed,
 * to the main one.
 */
#include "core/policy/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/base/url.hpp"
#include "core/base/windows.hpp"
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
  // Truncates what was there. The default text marks a file as the user's, so that a test can tell
  // whether it was left alone.
  std::ofstream(path) << content;
}

std::string read(const fs::path& path) {
  // A file that cannot be opened reads as an empty text, so comparing with a text that is not
  // empty also proves that the file is there.
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string toast_script(std::string_view text_literal, int ms) {
  // The text must come already quoted and escaped as a JavaScript literal, because it is put into
  // the call unchanged.
  return "eval:window.__pelmoraToast && window.__pelmoraToast(" + std::string(text_literal) + ", " +
         std::to_string(ms) + ")";
}

// The toast of a saved file in a page of the service, with its actions, as the fake records it.
std::string saved_toast(std::string_view name) {
  // Ends in "abrir", so it suits names that do not count as programs; a script's toast would end
  // in "sin abrir".
  return "saved:Listo: " + std::string(name) + " se guardó en Descargas|10000|abrir";
}

TEST(ClaimDownloadPathTest, ClaimsThePlainNameOrTheFirstFreeNumberedOneAndTouchesNothingElse) {
  struct Case {
    std::vector<std::string> present;
    std::string base;
    std::string claimed;
    std::string part_suffix = {};
  };
  // Numbers are tried upwards from the plain name, so a gap is filled: with the plain name and (2)
  // present, (1) is claimed. "." and ".." are always taken, being folders, so their first claim is
  // already "descarga (1)" even when "descarga" is free.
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
      // The engine's part file beside a name makes the name taken too.
      {{"informe.pdf.wkdownload"}, "informe.pdf", "informe (1).pdf", ".wkdownload"},
      {{"informe.pdf.wkdownload"}, "informe.pdf", "informe.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.claimed);
    TempDir dir;
    // Each file holds its own name as content, so the loop at the end notices if one was
    // overwritten or swapped.
    for (const auto& name : c.present) touch(dir.path() / name, name);
    const auto claimed = claim_download_path(dir.path(), c.base, c.part_suffix);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, dir.path() / c.claimed);
    // Claimed means taken on disk at once: an empty file of the application's own.
    EXPECT_TRUE(fs::is_regular_file(*claimed));
    EXPECT_EQ(fs::file_size(*claimed), 0u);
    for (const auto& name : c.present) EXPECT_EQ(read(dir.path() / name), name);
  }
}

TEST(ClaimDownloadPathTest, AFolderOrALinkTakesTheNameAndIsNeverFollowed) {
  TempDir dir;
  fs::create_directory(dir.path() / "carpeta");
  // The target does not exist, so a check that follows links would call the name free, and writing
  // to it would create the file "no-existe" somewhere else.
  fs::create_symlink(dir.path() / "no-existe", dir.path() / "enlace.pdf");
  touch(dir.path() / "destino.pdf", "el destino");
  fs::create_symlink(dir.path() / "destino.pdf", dir.path() / "otro.pdf");
  EXPECT_EQ(claim_download_path(dir.path(), "carpeta"), dir.path() / "carpeta (1)");
  EXPECT_EQ(claim_download_path(dir.path(), "enlace.pdf"), dir.path() / "enlace (1).pdf");
  EXPECT_EQ(claim_download_path(dir.path(), "otro.pdf"), dir.path() / "otro (1).pdf");
  EXPECT_FALSE(fs::exists(dir.path() / "no-existe"));
  EXPECT_EQ(read(dir.path() / "destino.pdf"), "el destino");
}

TEST(ClaimDownloadPathTest, TwoClaimsOfOneNameGetTwoNames) {
  TempDir dir;
  EXPECT_EQ(claim_download_path(dir.path(), "informe.pdf"), dir.path() / "informe.pdf");
  // The empty file left by the first claim is what makes the name taken for the second. Without
  // it, two downloads that start together would both be given informe.pdf.
  EXPECT_EQ(claim_download_path(dir.path(), "informe.pdf"), dir.path() / "informe (1).pdf");
}

TEST(ClaimDownloadPathTest, NothingIsClaimedWhenEveryNumberIsTakenOrTheFolderTakesNoFile) {
  TempDir dir;
  touch(dir.path() / "informe.pdf", "el original");
  // Leaves 999 as the last free number. The next claim takes it, and the one after that finds
  // nothing.
  for (int n = 1; n <= 998; ++n) touch(dir.path() / ("informe (" + std::to_string(n) + ").pdf"));
  EXPECT_EQ(claim_download_path(dir.path(), "informe.pdf"), dir.path() / "informe (999).pdf");
  EXPECT_EQ(claim_download_path(dir.path(), "informe.pdf"), std::nullopt);
  EXPECT_EQ(read(dir.path() / "informe.pdf"), "el original");
  // Claiming does not create the folder; that must be done before.
  EXPECT_EQ(claim_download_path(dir.path() / "no-existe", "informe.pdf"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path() / "no-existe"));
}

// A folder whose path is length bytes long, where a name meets the system's limit on a whole
// path (PATH_MAX: 4096 bytes with the closing NUL) before any file system's limit on one name,
// as in a file system with a shorter limit than 255 bytes.
fs::path deep_folder(const fs::path& base, std::size_t length) {
  fs::path folder = base;
  // Each round spends one byte on the slash and up to 200 on the component. From a base of 7 bytes
  // to a length of 300, the first round reaches 208 and the second adds a slash and 91 letters.
  while (folder.string().size() + 1 < length) {
    const std::size_t left = length - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(folder);
  return folder;
}

TEST(ClaimDownloadPathTest, ANameTheFileSystemRefusesIsTriedOnceMoreMadePortable) {
  // 226 bytes: the text before the x's takes 22, because each "í" has two, and ".pdf" takes 4.
  // That is within the usual limit on one name, so it is the length of the whole path that makes
  // the system refuse it.
  const std::string accented = "Currículum de Lucía " + std::string(200, 'x') + ".pdf";
  struct Case {
    std::size_t depth;
    std::string base;
    std::string part_suffix;
    std::vector<std::string> present;
    std::optional<std::string> claimed;
  };
  // A path may have 4095 bytes before its NUL. A folder of 3950 and a slash leave 144 for the
  // name: the accented one of 226 is refused, and the portable one of 20 + 23 + 4 = 47 fits, even
  // with the part file's suffix. A folder of 4060 leaves 34, too few for those 47, and one of 4090
  // leaves 4, too few for informe.pdf.
  const Case cases[] = {
      // The part file's name is the first the file system refuses.
      {3950, accented, ".wkdownload", {}, "Curriculum de Lucia " + std::string(23, 'x') + ".pdf"},
      // The file's own name, with no part file.
      {3950, std::string(300, 'y') + ".pdf", "", {}, std::string(54, 'y') + ".pdf"},
      // The portable name is numbered like any other.
      {3950,
       accented,
       ".wkdownload",
       {"Curriculum de Lucia " + std::string(23, 'x') + ".pdf"},
       "Curriculum de Lucia " + std::string(23, 'x') + " (1).pdf"},
      // Refused again: nothing is claimed, and nothing is left in the folder.
      {4060, accented, ".wkdownload", {}, std::nullopt},
      // A name the file system refuses that is already portable is not tried twice over.
      {4090, "informe.pdf", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + c.base.substr(0, 20));
    TempDir base;
    const fs::path folder = deep_folder(base.path(), c.depth);
    // The arithmetic of the cases holds for this exact length, so a folder of another size must
    // stop the test here.
    ASSERT_EQ(folder.string().size(), c.depth);
    for (const auto& name : c.present) touch(folder / name, name);
    const auto claimed = claim_download_path(folder, c.base, c.part_suffix);
    if (!c.claimed) {
      EXPECT_EQ(claimed, std::nullopt);
      // An empty folder shows that a refused attempt takes back whatever it had created, part file
      // or claim.
      EXPECT_TRUE(fs::is_empty(folder));
      continue;
    }
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, folder / *c.claimed);
    EXPECT_TRUE(fs::is_regular_file(*claimed));
    EXPECT_EQ(fs::file_size(*claimed), 0u);
    for (const auto& name : c.present) EXPECT_EQ(read(folder / name), name);
  }
}

TEST(FitDownloadNameTest, EveryNumberedFormOfALongNameCanBeClaimed) {
  TempDir dir;
  const std::string name = std::string(300, 'b') + ".pdf";
  const auto first = claim_download_path(dir.path(), name, ".wkdownload");
  ASSERT_TRUE(first);
  for (int n = 1; n <= 998; ++n) {
    // Built on the stem as it was shortened for the first claim, so the numbered files take
    // exactly the names that later claims will try.
    touch(dir.path() / (std::string(first->stem()) + " (" + std::to_string(n) + ").pdf"));
  }
  const auto last = claim_download_path(dir.path(), name, ".wkdownload");
  ASSERT_TRUE(last);
  // The stem is the same as in the first claim: room for " (999)" was kept from the start, and the
  // longest number does not shorten the name again.
  EXPECT_EQ(last->filename().string(), std::string(first->stem()) + " (999).pdf");
  EXPECT_LE(last->filename().string().size() + std::string(".wkdownload").size(),
            MAX_FILE_NAME_BYTES);
}

TEST(DownloadCompleteTest, OnlyAFinishedDownloadWithEveryAnnouncedByte) {
  struct Case {
    DownloadOutcome outcome;
    bool complete;
  };
  // The outcome holds whether the engine finished, the bytes received and the size announced, if
  // there was one. An announced size must match exactly, so 1500 of 1000 is as incomplete as 500
  // of 1000. Without one, the engine's word is enough.
  const Case cases[] = {
      {{true, 1000, 1000}, true},
      {{true, 1000, std::nullopt}, true},
      {{true, 0, 0}, true},
      {{true, 500, 1000}, false},
      {{true, 1500, 1000}, false},
      {{false, 1000, 1000}, false},
      {{false, 0, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outcome.received) + (c.outcome.finished ? " finished" : ""));
    EXPECT_EQ(download_complete(c.outcome), c.complete);
  }
}

// The size is what tells the download's own file from something else that took its name, so a
// removal needs a regular file with exactly the received number of bytes.
TEST(RemoveUnfinishedDownloadTest, RemovesOnlyAFileOfTheReceivedSize) {
  TempDir dir;
  touch(dir.path() / "vacio.pdf", "");
  touch(dir.path() / "corto.pdf", "12345");
  touch(dir.path() / "del-usuario.pdf", "otra cosa");
  fs::create_directory(dir.path() / "carpeta");
  fs::create_symlink(dir.path() / "del-usuario.pdf", dir.path() / "enlace.pdf");
  touch(dir.path() / "destino-vacio", "");
  fs::create_symlink(dir.path() / "destino-vacio", dir.path() / "enlace-vacio.pdf");

  remove_unfinished_download(dir.path() / "vacio.pdf", 0);
  remove_unfinished_download(dir.path() / "corto.pdf", 5);
  // "otra cosa" has 9 bytes and not 5, so it is not what this download left.
  remove_unfinished_download(dir.path() / "del-usuario.pdf", 5);
  remove_unfinished_download(dir.path() / "carpeta", 0);
  // Here the size does match that of the link's target, 9 bytes, and likewise the 0 bytes of the
  // next one. Both links must stay because they are links.
  remove_unfinished_download(dir.path() / "enlace.pdf", 9);
  remove_unfinished_download(dir.path() / "enlace-vacio.pdf", 0);
  // A path with nothing at it is passed over without failing.
  remove_unfinished_download(dir.path() / "no-existe.pdf", 0);

  EXPECT_FALSE(fs::exists(dir.path() / "vacio.pdf"));
  EXPECT_FALSE(fs::exists(dir.path() / "corto.pdf"));
  EXPECT_EQ(read(dir.path() / "del-usuario.pdf"), "otra cosa");
  EXPECT_TRUE(fs::is_directory(dir.path() / "carpeta"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "enlace.pdf"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "enlace-vacio.pdf"));
  EXPECT_TRUE(fs::exists(dir.path() / "destino-vacio"));
}

// Plays the engine for windows of one shell. start and end call the window's hooks with the same
// DownloadId, and between them a test writes to the claimed path as the engine would. Toasts are
// read from the requests of the window that showed them.
class DownloadHooksTest : public ::testing::Test {
 protected:
  DownloadHooksTest() { shell.downloads_dir = downloads.path(); }

  FakeWindow& make_window(const std::string& label) {
    // Every window opens on a page of the service, which is why a saved file is announced here
    // with its actions.
    auto made = create_window(shell, label, FILES + "pagina", "Pelmora", 800, 600);
    EXPECT_TRUE(made);
    return *shell.find(label);
  }

  // The window is gone for the shell, as after its close button; the test still holds it, as
  // the engine holds the window whose download it reports.
  void close(FakeWindow& window) {
    std::erase_if(shell.open, [&](const auto& w) {
      if (w.get() != &window) return false;
      // Kept before the shell lets go of it; otherwise the window could be destroyed and the
      // caller's reference would lead nowhere.
      closed.push_back(w);
      return true;
    });
  }

  // A download as the shell reports its start: an id of its own, and the path the core claimed.
  struct Started {
    DownloadId id;
    // Empty when no name could be claimed, which refuses the download.
    std::optional<fs::path> path;
  };

  Started start(FakeWindow& window, const std::string& url, const fs::path& proposed = {}) {
    // Ids start at 1 and are not reused within a test, so two downloads of one address can still
    // be told apart.
    const DownloadId id{++downloads_started};
    return {id, window.params.hooks.download_requested(window, id, url, proposed)};
  }
  void end(FakeWindow& window, DownloadId id, const std::string& url,
           const DownloadOutcome& outcome) {
    window.params.hooks.download_ended(window, id, url, outcome);
  }
  void end(FakeWindow& window, DownloadId id, const std::string& url, bool finished) {
    // With no size announced, finished alone decides. On a failure the 0 bytes received match the
    // empty file of the claim, so that file is removed.
    end(window, id, url, DownloadOutcome{finished, 0, std::nullopt});
  }

  // Two downloads of informe.pdf into the empty folder, in progress together: the first one
  // started in first, the second in second; their start toasts are cleared.
  std::pair<Started, Started> start_two(FakeWindow& first, FakeWindow& second,
                                        const fs::path& folder) {
    // The order matters: the download started first gets the plain name and the second gets "(1)".
    // Both windows may be the same one.
    auto one = start(first, FILES + "informe.pdf");
    auto two = start(second, FILES + "informe.pdf");
    EXPECT_EQ(one.path, folder / "informe.pdf");
    EXPECT_EQ(two.path, folder / "informe (1).pdf");
    first.requests.clear();
    second.requests.clear();
    return {one, two};
  }

  TempDir downloads;
  FakeShell shell;
  std::vector<std::shared_ptr<FakeWindow>> closed;
  std::uint64_t downloads_started = 0;
};

TEST_F(DownloadHooksTest, AStartAndASuccessToastNameTheClaimedFile) {
  touch(downloads.path() / "informe.pdf");
  touch(downloads.path() / "informe (1).pdf");
  auto& window = make_window("main");
  // Just the last part of the proposed path counts. The folder "/x" is ignored, and the file goes
  // to the shell's downloads folder.
  const auto download = start(window, FILES + "informe.pdf", "/x/informe.pdf");
  EXPECT_EQ(download.path, downloads.path() / "informe (2).pdf");
  EXPECT_TRUE(fs::exists(downloads.path() / "informe (2).pdf"));
  end(window, download.id, FILES + "informe.pdf", true);
  const std::vector<std::string> expected = {
      toast_script("\"Descargando informe (2).pdf\u2026\"", 2500), saved_toast("informe (2).pdf")};
  EXPECT_EQ(window.requests, expected);
}

TEST_F(DownloadHooksTest, TheNameComesFromTheProposalElseFromTheAddress) {
  struct Case {
    std::string url;
    fs::path proposed;
    std::string name;
  };
  // A proposal wins over the address unless it is empty or, like the one with the byte 0xFF, not
  // valid UTF-8. An address that cannot be parsed gives "descarga", the same as one without a file
  // name.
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
    // Three cases end in "descarga", so in a shared folder the second would become "descarga (1)".
    TempDir folder;
    shell.downloads_dir = folder.path();
    const auto download = start(window, c.url, c.proposed);
    EXPECT_EQ(download.path, folder.path() / c.name);
    end(window, download.id, c.url, true);
  }
}

TEST_F(DownloadHooksTest, ALongNameIsSavedShortenedAndBothToastsNameItAsSaved) {
  shell.part_suffix = ".wkdownload";
  const std::string name = std::string(300, 'c') + ".pdf";
  const std::string fitted = fit_download_name(name, ".wkdownload");
  // Makes sure that the name really was too long; otherwise the rest would pass without any
  // shortening.
  ASSERT_LT(fitted.size(), name.size());
  auto& window = make_window("main");
  const auto download = start(window, FILES + name);
  EXPECT_EQ(download.path, downloads.path() / fitted);
  end(window, download.id, FILES + name, true);
  const std::vector<std::string> expected = {
      toast_script("\"Descargando " + fitted + "\u2026\"", 2500), saved_toast(fitted)};
  EXPECT_EQ(window.requests, expected);
}

TEST_F(DownloadHooksTest, ANameTheFolderRefusesIsSavedPortableElseItsFailureNamesItAsAsked) {
  shell.part_suffix = ".wkdownload";
  // Shortened beforehand, because this is the form the failure toast shows: cut to a length that
  // names may have, but with its accents still in place.
  const std::string asked =
      fit_download_name("Currículum de Lucía " + std::string(300, 'x') + ".pdf", ".wkdownload");
  const std::string portable = "Curriculum de Lucia " + std::string(23, 'x') + ".pdf";
  struct Case {
    std::size_t depth;  // of the folder: the deeper, the shorter a name it takes
    std::vector<std::string> toasts;
  };
  // The portable name has 47 bytes. The folder of 3950 leaves room for it, and both toasts use it.
  // The folder of 4060 leaves 34, so there is no start toast, and the failure names the file as it
  // was asked for.
  const Case cases[] = {
      {3950, {toast_script("\"Descargando " + portable + "\u2026\"", 2500), saved_toast(portable)}},
      {4060, {toast_script("\"No se pudo descargar " + asked + "\"", 4000)}},
  };
  auto& window = make_window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    TempDir base;
    shell.downloads_dir = deep_folder(base.path(), c.depth);
    window.requests.clear();
    // The address ends in "cv", so a toast with the long name shows that the name came from the
    // proposal.
    const auto download = start(window, FILES + "cv", "/x/" + asked);
    EXPECT_EQ(download.path.has_value(), c.depth == 3950);
    end(window, download.id, FILES + "cv", download.path.has_value());
    EXPECT_EQ(window.requests, c.toasts);
  }
}

TEST_F(DownloadHooksTest, ADownloadThatDoesNotCompleteFailsAndLeavesNothingUnderItsName) {
  struct Case {
    std::string what;
    DownloadOutcome outcome;
    std::string written;  // what the engine had put at the path when it ended
  };
  // The bytes written have the length of the bytes received in each case, so the file is
  // recognised as the download's own and can be removed. The third and fourth finished as far as
  // the engine is concerned, and fail because 5 and 12 are not the 10 announced.
  const Case cases[] = {
      {"failed before writing", {false, 0, std::nullopt}, ""},
      {"failed after writing", {false, 5, 10}, "12345"},
      {"cut short", {true, 5, 10}, "12345"},
      {"longer than announced", {true, 12, 10}, "123456789012"},
  };
  auto& window = make_window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.requests.clear();
    const auto download = start(window, FILES + "informe.pdf");
    // Getting the plain name again in each round also proves that the round before left nothing
    // behind.
    ASSERT_EQ(download.path, downloads.path() / "informe.pdf");
    touch(*download.path, c.written);
    end(window, download.id, FILES + "informe.pdf", c.outcome);
    EXPECT_FALSE(fs::exists(*download.path));
    EXPECT_EQ(window.requests.back(), toast_script("\"No se pudo descargar informe.pdf\"", 4000));
  }
  // A whole transfer stays.
  const auto download = start(window, FILES + "informe.pdf");
  ASSERT_TRUE(download.path);
  touch(*download.path, "1234567890");
  end(window, download.id, FILES + "informe.pdf", DownloadOutcome{true, 10, 10});
  EXPECT_EQ(read(*download.path), "1234567890");
}

TEST_F(DownloadHooksTest, AFailureLeavesWhateverElseIsAtTheName) {
  auto& window = make_window("main");
  const auto download = start(window, FILES + "informe.pdf");
  ASSERT_TRUE(download.path);
  // Something else replaced the download's file before the end.
  touch(*download.path, "del usuario");
  // The outcome reports 0 bytes, but the file now has the 11 of "del usuario", so it does not
  // belong to the download and stays.
  end(window, download.id, FILES + "informe.pdf", DownloadOutcome{false, 0, std::nullopt});
  EXPECT_EQ(read(*download.path), "del usuario");
}

TEST_F(DownloadHooksTest, EachEndReachesItsOwnDownloadWhenOneAddressIsDownloadedTwiceAtOnce) {
  // A double click, or two frames: two downloads of one address in progress together, and the
  // later one ends first. The earlier one's claim is still its empty file (the engine writes
  // its part file beside it) when the later one ends.
  struct Case {
    std::string what;
    DownloadOutcome later_end;
    std::string later_toast;
  };
  // In the first case both files are empty when the later download fails with 0 bytes, so the size
  // cannot tell them apart. The id alone decides which one is removed.
  const Case cases[] = {
      {"the later one fails",
       {false, 0, std::nullopt},
       toast_script("\"No se pudo descargar informe (1).pdf\"", 4000)},
      {"the later one completes", {true, 10, 10}, saved_toast("informe (1).pdf")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    shell.downloads_dir = folder.path();
    auto& window = make_window("main");
    const auto [earlier, later] = start_two(window, window, folder.path());
    ASSERT_TRUE(earlier.path && later.path);
    if (c.later_end.finished) touch(*later.path, "1234567890");
    end(window, later.id, FILES + "informe.pdf", c.later_end);
    // The earlier claim has to outlast the other's failure: it holds the name until the engine's
    // data arrives.
    EXPECT_TRUE(fs::is_regular_file(*earlier.path));
    EXPECT_EQ(fs::exists(*later.path), c.later_end.finished);

    touch(*earlier.path, "abcdefghij");
    end(window, earlier.id, FILES + "informe.pdf", DownloadOutcome{true, 10, 10});
    // The earlier download still finds its own path after the later one ended, whatever the order
    // in which they started.
    EXPECT_EQ(read(*earlier.path), "abcdefghij");
    const std::vector<std::string> expected = {c.later_toast, saved_toast("informe.pdf")};
    EXPECT_EQ(window.requests, expected);
    // Takes the window out of the shell, so the next case creates its own "main" with no toasts
    // recorded.
    close(window);
  }
}

TEST_F(DownloadHooksTest, AnEndOfADownloadTheWindowNeverSawStartNamesTheAddresssFile) {
  auto& main = make_window("main");
  auto& other = make_window("conv-7");
  const auto in_main = start(main, FILES + "informe.pdf");
  ASSERT_EQ(in_main.path, downloads.path() / "informe.pdf");
  // Another window's download, and one nobody started: neither is in this window's list, and
  // neither touches the files they would name.
  end(other, in_main.id, FILES + "informe.pdf", false);
  // No window was told of this id, so the name is decoded from the address. The toast is the plain
  // one of 4000 ms without actions, although the page is the service's, since there is no saved
  // file to act on.
  end(other, DownloadId{999}, FILES + "mi%20cv.pdf", true);
  // Each end is told once: a second end of the same download finds nothing either.
  end(main, in_main.id, FILES + "informe.pdf", true);
  // The first end took the download off the list, so this one is named after the address it
  // brings, otro.pdf, and not after the file that was saved.
  end(main, in_main.id, FILES + "otro.pdf", false);
  // The failure reported to the other window had 0 bytes and the claim is an empty file, so a
  // removal by name and size would have deleted it. It stays because that window has no such
  // download in its list.
  EXPECT_TRUE(fs::is_regular_file(downloads.path() / "informe.pdf"));
  EXPECT_EQ(other.requests,
            (std::vector<std::string>{
                toast_script("\"No se pudo descargar informe.pdf\"", 4000),
                toast_script("\"Listo: mi cv.pdf se guardó en Descargas\"", 4000)}));
  EXPECT_EQ(main.requests,
            (std::vector<std::string>{toast_script("\"Descargando informe.pdf\u2026\"", 2500),
                                      saved_toast("informe.pdf"),
                                      toast_script("\"No se pudo descargar otro.pdf\"", 4000)}));
}

TEST_F(DownloadHooksTest, EachWindowKeepsItsOwnListAndNoTwoDownloadsShareAName) {
  auto& main = make_window("main");
  auto& other = make_window("conv-7");
  // Both save into the same folder, so the second name is numbered even though the downloads
  // belong to different windows.
  const auto [in_main, in_other] = start_two(main, other, downloads.path());
  end(other, in_other.id, FILES + "informe.pdf", true);
  end(main, in_main.id, FILES + "informe.pdf", true);
  EXPECT_EQ(other.requests, std::vector<std::string>{saved_toast("informe (1).pdf")});
  EXPECT_EQ(main.requests, std::vector<std::string>{saved_toast("informe.pdf")});
}

TEST_F(DownloadHooksTest, AWindowThatClosedHasItsToastsShownInTheMainWindowElseNowhere) {
  auto& main = make_window("main");
  auto& conversation = make_window("conv-7");
  // A pop-up of the conversation window starts a download after that window has closed.
  close(conversation);
  // The hook belongs to the window's parameters and still works once the shell has forgotten the
  // window.
  const auto first = start(conversation, FILES + "informe.pdf");
  EXPECT_EQ(first.path, downloads.path() / "informe.pdf");
  end(conversation, first.id, FILES + "informe.pdf", true);
  const std::vector<std::string> expected = {
      toast_script("\"Descargando informe.pdf\u2026\"", 2500), saved_toast("informe.pdf")};
  // Both toasts go to the main window. The saved one keeps its actions there, as the main window
  // shows a page of the service.
  EXPECT_EQ(main.requests, expected);
  EXPECT_TRUE(conversation.requests.empty());

  // With the main window gone too, the download is still saved; its toasts are lost.
  close(main);
  main.requests.clear();
  const auto second = start(conversation, FILES + "informe.pdf");
  // The first file is still in the folder, so this one is numbered. The download itself does not
  // depend on a window being there to announce it.
  EXPECT_EQ(second.path, downloads.path() / "informe (1).pdf");
  end(conversation, second.id, FILES + "informe.pdf", true);
  EXPECT_TRUE(main.requests.empty());
  EXPECT_TRUE(conversation.requests.empty());

  // A new window under the closed one's label is another window: still the main's page.
  auto& reopened = make_window("main");
  // The window that started the download is still closed, so its toast goes to whichever window
  // has the label "main" now, and not to the old one that the test holds.
  EXPECT_EQ(start(conversation, FILES + "informe.pdf").path, downloads.path() / "informe (2).pdf");
  EXPECT_EQ(reopened.requests,
            std::vector<std::string>{toast_script("\"Descargando informe (2).pdf\u2026\"", 2500)});
}

TEST_F(DownloadHooksTest, WithEveryNameTakenTheDownloadIsRefusedAndItsEndFails) {
  touch(downloads.path() / "informe.pdf", "el original");
  // Numbers stop at 999, so these files and the plain one take every name a claim could try.
  for (int n = 1; n <= 999; ++n) {
    touch(downloads.path() / ("informe (" + std::to_string(n) + ").pdf"));
  }
  auto& window = make_window("main");
  const auto download = start(window, FILES + "informe.pdf");
  EXPECT_EQ(download.path, std::nullopt);
  end(window, download.id, FILES + "informe.pdf", false);
  // A refused download shows no "Descargando" toast. Its failure is announced when the end
  // arrives, under the name from the address, because nothing was claimed.
  const std::vector<std::string> expected = {
      toast_script("\"No se pudo descargar informe.pdf\"", 4000)};
  EXPECT_EQ(window.requests, expected);
  EXPECT_EQ(read(downloads.path() / "informe.pdf"), "el original");
}

TEST_F(DownloadHooksTest, TheFolderIsTheDesktopsElseDownloadsInHomeElseTheTemporaryFolder) {
  TempDir home, temporary;
  shell.home_dir = home.path();
  shell.temporary_dir = temporary.path();
  auto& window = make_window("main");
  struct Case {
    fs::path named;
    bool with_home;
    fs::path folder;
  };
  // The folders are tried in order: the desktop's own, "Downloads" in the home folder, and the
  // temporary one. A folder that does not exist yet is created, and one that cannot be created
  // gives way to the next.
  const Case cases[] = {
      {downloads.path(), true, downloads.path()},
      // The desktop names a folder not made yet: made.
      {downloads.path() / "Descargas", true, downloads.path() / "Descargas"},
      {{}, true, home.path() / "Downloads"},
      {{}, false, temporary.path()},
      // One that cannot be made (under a file) is passed over.
      {downloads.path() / "archivo" / "Descargas", true, home.path() / "Downloads"},
  };
  // Has to exist before the loop: because a file stands here, the folder "archivo/Descargas" of
  // the last case cannot be made.
  touch(downloads.path() / "archivo");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    shell.downloads_dir = c.named;
    // An empty path stands for a user without a home folder.
    shell.home_dir = c.with_home ? home.path() : fs::path();
    // Two of the cases save into the same home folder, so each uses a name of its own and none is
    // numbered.
    const std::string name = "archivo-" + std::to_string(n++) + ".txt";
    const auto download = start(window, FILES + name);
    EXPECT_EQ(download.path, c.folder / name);
    EXPECT_TRUE(fs::is_regular_file(c.folder / name));
    end(window, download.id, FILES + name, true);
    EXPECT_EQ(window.requests.back(), saved_toast(name));
  }
}

TEST(ShowToastTest, TextsAreQuotedForThePageAndTheCallIsGuarded) {
  struct Case {
    std::string text;
    int ms;
    std::string script;
  };
  // The text becomes a quoted literal, with quotes, backslashes and line breaks escaped, so it
  // cannot end the string early and run as code. U+2028 is escaped as well, because older
  // JavaScript engines take it for the end of a line inside a string. The "window.__pelmoraToast
  // &&" in front makes the call do nothing on a page that does not define the function.
  const Case cases[] = {
      {"Hola", 2500, toast_script("\"Hola\"", 2500)},
      {"a \"b\" \\ c\n", 4000, toast_script("\"a \\\"b\\\" \\\\ c\\n\"", 4000)},
      {"</script>\u2028", 0, toast_script("\"</script>\\u2028\"", 0)},
  };
  for (const auto& c : cases) {
    WindowSpec params;
    params.label = "main";
    // Built without a shell: show_toast needs just the window it is given, and the fake records
    // the script instead of running it.
    FakeWindow window(params);
    show_toast(window, c.text, std::chrono::milliseconds(c.ms));
    EXPECT_EQ(window.requests, std::vector<std::string>{c.script});
  }
}

}  // namespace
}  // namespace pelmora
