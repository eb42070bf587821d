// What candidates and the service write, however hostile, through every path of the core that
// shows it: the system notification and the banner it comes back as, a conversation window's
// title, and a download's file name with the toasts that announce it. Each shows the text as
// it is, whole characters only, and nothing GTK, D-Bus or the page would refuse.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/windows.hpp"
#include "core/commands/conversations.hpp"
#include "core/commands/notifications.hpp"
#include "core/policy/downloads.hpp"
#include "core/policy/script_text.hpp"
#include "fake_shell.hpp"
#include "temp_dir.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::FakeWindow;
using testing::TempDir;

const std::string R = "\uFFFD";
const std::string FSI = "\u2068";
const std::string PDI = "\u2069";
const std::string RLO = "\u202E";
const std::string RLI = "\u2067";
const std::string SMILE = "\U0001F600";  // four bytes, two UTF-16 units
const std::string INBOX = "https://localhost/admin/conversations";
const std::string FILES = "https://localhost/files/";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// What GTK and D-Bus accept, read by GLib itself: well-formed UTF-8 and no NUL inside.
::testing::AssertionResult carried_whole(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    return ::testing::AssertionFailure() << "holds a NUL";
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return ::testing::AssertionFailure() << "is not well-formed UTF-8";
  }
  return ::testing::AssertionSuccess();
}

struct MessageCase {
  const char* what;
  std::string name;
  std::string text;
  std::string shown_name;  // in the title after "Nuevo mensaje de ", and in the banner
  std::string shown_text;  // the body, and the banner's text
};

std::vector<MessageCase> message_cases() {
  return {
      {"markup", "<img src=x onerror=alert(1)>", "<script>alert(1)</script><b>hola</b>",
       "<img src=x onerror=alert(1)>", "<script>alert(1)</script><b>hola</b>"},
      {"entities", "&amp; &lt;Ana&gt;", "&#x41; &nbsp;", "&amp; &lt;Ana&gt;", "&#x41; &nbsp;"},
      // Direction controls stay: the name is the last thing in its line, the text a line of
      // its own.
      {"bidi", RLO + "Ana" + RLI, "\u2066hola" + RLO, RLO + "Ana" + RLI, "\u2066hola" + RLO},
      {"empty", "", "", "", ""},
      {"NUL", std::string("Ana\0Ruiz", 8), std::string("hola\0adiós", 11), "Ana" + R + "Ruiz",
       "hola" + R + "adiós"},
      {"invalid UTF-8", "Ana\xC0\xAF\xFF",
       "\xED\xA0\x80"
       "fin\xE2\x82",
       "Ana" + R + R + R, R + R + R + "fin" + R},
      // 100,000 characters: the limits count characters, never bytes, never half of one.
      {"long", "a" + repeat(SMILE, 100000), repeat("\u00e9", 100000), "a" + repeat(SMILE, 79),
       repeat("\u00e9", 240)},
      // A broken sequence right at the limit counts as the one character it shows as.
      {"broken at the limit", std::string(79, 'a') + "\xF0\x9F\x98" + "zz",
       std::string(239, 't') + "\xE2\x82", std::string(79, 'a') + R, std::string(239, 't') + R},
  };
}

class HostileMessageTest : public ::testing::Test {
 protected:
  HostileMessageTest() {
    EXPECT_TRUE(create_window(shell, "main", INBOX, "Pelmora", 500, 500));
    main = shell.find("main");
  }
  FakeShell shell;
  Notified notified;
  std::shared_ptr<FakeWindow> main;
};

TEST_F(HostileMessageTest, TheNotificationShowsTheTextAsItIsInWholeCharacters) {
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.what);
    shell.notifications.clear();
    notify_message(shell, notified, 12, c.name, c.text);
    ASSERT_EQ(shell.notifications.size(), 1u);
    const auto& [title, body] = shell.notifications[0];
    EXPECT_EQ(title, "Nuevo mensaje de " + c.shown_name);
    EXPECT_EQ(body, c.shown_text.empty() ? std::string(EMPTY_TEXT_BODY) : c.shown_text);
    EXPECT_TRUE(carried_whole(title));
    EXPECT_TRUE(carried_whole(body));

    // The notice that comes back as the banner holds the same texts.
    auto notice = notified.take();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->name, c.shown_name);
    EXPECT_EQ(notice->text, c.shown_text);
  }
}

TEST_F(HostileMessageTest, TheBannerGetsTheSameTextsInAScriptThePageCanRun) {
  main->focused = true;
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.what);
    main->requests.clear();
    notify_message(shell, notified, 12, c.name, c.text);
    const std::string script = banner_script(12, c.shown_name, c.shown_text);
    EXPECT_EQ(main->requests, std::vector<std::string>{"eval:" + script});
    // The engine evaluates nothing at all of a script that is not well-formed UTF-8.
    EXPECT_TRUE(carried_whole(script));
  }
  EXPECT_TRUE(shell.notifications.empty());
}

TEST(HostileTitleTest, AConversationWindowsFirstTitleKeepsTheProductNameInItsPlace) {
  struct Case {
    const char* what;
    std::string title;
    std::string shown;
  };
  const std::string SUFFIX = " · Pelmora";
  const Case cases[] = {
      {"markup", "<b>Ana</b><script>x()</script>", "<b>Ana</b><script>x()</script>" + SUFFIX},
      {"entities", "Ana &amp; &lt;", "Ana &amp; &lt;" + SUFFIX},
      // An override left open would turn " · Pelmora" round; the name is isolated instead.
      {"override", RLO + "Ana", FSI + RLO + "Ana" + PDI + SUFFIX},
      {"open isolate", "  " + RLI + "Ana\n", FSI + RLI + "Ana" + PDI + PDI + SUFFIX},
      {"stray closer", PDI + RLO + "Ana", FSI + RLO + "Ana" + PDI + SUFFIX},
      {"line break", "Ana\n" + RLO + "Ruiz", FSI + "Ana " + RLO + "Ruiz" + PDI + SUFFIX},
      {"right-to-left letters", "שלום", "שלום" + SUFFIX},
      {"NUL", std::string("Ana\0Ruiz", 8), "Ana" + R + "Ruiz" + SUFFIX},
      {"NUL alone", std::string("\0", 1), R + SUFFIX},
      {"invalid UTF-8", "Ana\xFF\xC0\x80", "Ana" + R + R + R + SUFFIX},
      {"empty", "", "Conversación · Pelmora"},
      {"long", repeat(SMILE, 100000), repeat(SMILE, 100000) + SUFFIX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell shell;
    ASSERT_TRUE(open_conversation(shell, 7, c.title));
    ASSERT_EQ(shell.created.size(), 1u);
    EXPECT_EQ(shell.created[0].title, c.shown);
    EXPECT_TRUE(carried_whole(shell.created[0].title));
  }
}

TEST(HostileTitleTest, AConversationWindowShowsItsPagesTitleAsItIs) {
  struct Case {
    const char* what;
    std::string page_title;
    std::string shown;
  };
  const Case cases[] = {
      {"markup", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"entities", "&amp;", "&amp;"},
      // The page's title is the whole line: nothing of the application's to protect.
      {"bidi", RLO + "Ana · Conversación", RLO + "Ana · Conversación"},
      {"NUL", std::string("Ana\0Ruiz", 8), "Ana" + R + "Ruiz"},
      {"invalid UTF-8",
       "\xC0\x80"
       "Ana\xED\xA0\x80",
       R + R + "Ana" + R + R + R},
      {"empty", "", "Conversación · Pelmora"},
      {"long", repeat("\u00e9", 100000), repeat("\u00e9", 100000)},
  };
  FakeShell shell;
  ASSERT_TRUE(create_window(shell, "conv-1", INBOX + "/1", "t", 1, 1));
  auto conv = shell.find("conv-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    conv->requests.clear();
    shell.created[0].hooks.title_changed(*conv, c.page_title);
    EXPECT_EQ(conv->requests, std::vector<std::string>{"title:" + c.shown});
    EXPECT_TRUE(carried_whole(c.shown));
  }
}

class HostileDownloadTest : public ::testing::Test {
 protected:
  HostileDownloadTest() {
    shell.downloads_dir = downloads.path();
    shell.part_suffix = ".wkdownload";
    EXPECT_TRUE(create_window(shell, "main", FILES + "pagina", "Pelmora", 800, 600));
    window = shell.find("main");
  }
  TempDir downloads;
  FakeShell shell;
  std::shared_ptr<FakeWindow> window;
  std::uint64_t downloads_started = 0;
};

TEST_F(HostileDownloadTest, TheFileIsSavedUnderANameThatShowsWhatItIsAndTheToastsSayIt) {
  struct Case {
    std::string url;
    std::string proposed;  // the engine's suggestion, empty for none
    std::string saved;
  };
  const std::string budget_name = [] {
    const std::size_t budget = MAX_FILE_NAME_BYTES - std::string(" (999)").size() -
                               std::string(".wkdownload").size() - std::string(".pdf").size();
    return repeat(SMILE, budget / SMILE.size()) + ".pdf";
  }();
  const Case cases[] = {
      // No leading dots: the file would be hidden in the folder.
      {FILES + "informe.pdf", ".bashrc", "bashrc"},
      {FILES + "%2Ebashrc", "", "bashrc"},
      {FILES + "..%2E.env", "", "env"},
      {FILES + "...", "", "descarga"},
      {FILES + "%2E%2E", "", "descarga"},
      // A proposal with nothing left falls back on the address.
      {FILES + "datos.csv", "...", "datos.csv"},
      // Direction controls would make the name read as another: "facturaexe.pdf".
      {FILES + "factura%E2%80%AEfdp.exe", "", "factura_fdp.exe"},
      {FILES + "x", "factura\u202Efdp.exe", "factura_fdp.exe"},
      {FILES + "%E2%81%A6a%E2%81%A9%E2%80%8F%D8%9C.txt", "", "_a___.txt"},
      // Controls, line and paragraph separators: no NUL, no line breaks in a file name.
      {FILES + "a%0Ab%09c%7F%C2%85d%E2%80%A8%E2%80%A9.txt", "", "a_b_c__d__.txt"},
      {FILES + "a%00b", "", "a_b"},
      {FILES + "%00", "", "_"},
      {FILES + "x", "a\tb.txt", "a_b.txt"},
      // Separators, and overlong forms that spell them: never a way out of the folder.
      {FILES + "a%5Cb", "", "a_b"},
      {FILES + "x", "a\\b.txt", "a_b.txt"},
      {FILES + "%C0%AF%C0%AE%C0%AE", "", repeat(R, 6)},
      {FILES + "%E9t%E9.txt", "", R + "t" + R + ".txt"},
      // Markup and entities are only characters of a name.
      {FILES + "%3Cimg%20src%3Dx%3E%26amp%3B.pdf", "", "<img src=x>&amp;.pdf"},
      // 100,000 characters: shortened at a character boundary, the extension kept.
      {FILES + repeat("%F0%9F%98%80", 100000) + ".pdf", "", budget_name},
      {FILES + "x", repeat(SMILE, 100000) + ".pdf", budget_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    window->requests.clear();
    const DownloadId id{++downloads_started};
    const auto claimed = window->params.hooks.download_requested(
        *window, id, c.url, c.proposed.empty() ? fs::path() : fs::path("/x") / c.proposed);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->parent_path(), downloads.path());
    const std::string name = claimed->filename().string();
    EXPECT_EQ(name, c.saved);
    EXPECT_TRUE(carried_whole(name));
    EXPECT_NE(name.front(), '.');
    EXPECT_TRUE(fs::is_regular_file(*claimed));
    window->params.hooks.download_ended(*window, id, c.url, DownloadOutcome{true, 0, std::nullopt});
    // The saved file's toast carries its text as it is, never inside a script; of these files
    // only the program gets no "Abrir".
    const bool program = c.saved.ends_with(".exe");
    EXPECT_EQ(window->requests,
              (std::vector<std::string>{"eval:window.__pelmoraToast && window.__pelmoraToast(" +
                                            js_string(download_start_text(c.saved)) + ", 2500)",
                                        "saved:" + download_success_text(c.saved) + "|10000|" +
                                            (program ? "sin abrir" : "abrir")}));
    fs::remove(*claimed);
  }
}

TEST_F(HostileDownloadTest, AFailureToastNamesTheFileByTheNameItWouldHaveHad) {
  // No folder that takes a file: the Downloads folder and the temporary one are files.
  const fs::path not_a_folder = downloads.path() / "archivo";
  std::ofstream(not_a_folder) << "x";
  shell.downloads_dir = not_a_folder / "Descargas";
  shell.temporary_dir = not_a_folder;
  const std::string url = FILES + "%2E" + repeat("%C3%A9", 100000);
  EXPECT_FALSE(window->params.hooks.download_requested(*window, DownloadId{1}, url, {}));
  window->params.hooks.download_ended(*window, DownloadId{1}, url,
                                      DownloadOutcome{false, 0, std::nullopt});
  const std::string name = fit_download_name(repeat("\u00e9", 100000), ".wkdownload");
  EXPECT_EQ(window->requests,
            std::vector<std::string>{"eval:window.__pelmoraToast && window.__pelmoraToast(" +
                                     js_string(download_failure_text(name)) + ", 4000)"});
}

TEST_F(HostileDownloadTest, AnEndWithoutItsStartNamesTheAddressesFileMadeSafe) {
  const std::string url = FILES + "%2E%E2%80%AE" + repeat("a", 1000) + "%00";
  window->params.hooks.download_ended(*window, DownloadId{1}, url,
                                      DownloadOutcome{true, 0, std::nullopt});
  const std::string name = fit_download_name("_" + repeat("a", 1000) + "_", ".wkdownload");
  EXPECT_EQ(window->requests,
            std::vector<std::string>{"eval:window.__pelmoraToast && window.__pelmoraToast(" +
                                     js_string(download_success_text(name)) + ", 4000)"});
}

}  // namespace
}  // namespace pelmora
