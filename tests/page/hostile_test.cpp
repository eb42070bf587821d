// Hostile texts of candidates and of the service in the real engine, through every path that
// shows one: the banner a page's message comes back as, the toasts of a download and the name
// it is saved under, the title of a conversation window (first its own, then its page's) as GTK
// and the X server hold it, and the pop-out controls and tip beside an inbox of such names.
// Each shows the text as the plain text it is, in whole characters, and runs nothing.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "core/commands/conversations.hpp"
#include "engine_fixture.hpp"

// After the test framework, one of whose names an X11 macro (None) would replace.
#include <gdk/gdkx.h>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string R = "\uFFFD";
const std::string SMILE = "\U0001F600";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

GtkWindow* toplevel(Window& window) {
  return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(window))));
}

std::string gtk_title(Window& window) {
  const char* title = gtk_window_get_title(toplevel(window));
  return title ? title : "";
}

// The title as the X server holds it for the desktop (_NET_WM_NAME), asked of the server itself.
std::optional<std::string> x_title(Window& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel(window)));
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(
      display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_WM_NAME", False), 0, G_MAXLONG / 4,
      False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &left, &data);
  if (status != Success || !data) return std::nullopt;
  std::string title(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return title;
}

// A text short enough for a failure message: its length and its start.
std::string brief(const std::string& text) {
  std::size_t end = std::min<std::size_t>(text.size(), 120);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return std::to_string(text.size()) + " bytes: " + text.substr(0, end);
}

bool utf8_whole(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string hostile_page(const std::string& query = "") {
  return ORIGIN + "/test/hostile" + (query.empty() ? "" : "?" + query);
}

class HostileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stand_in_->post("/reports/clear");
  }

  json value(Window& w, const std::string& expression, bool async = false) {
    const std::string raw = async ? eval_async(w, expression) : eval(w, expression);
    json parsed = json::parse(raw, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << expression << "\n gave: " << raw;
    return parsed;
  }

  std::vector<json> reports(const std::string& page) {
    std::vector<json> found;
    for (auto& report : json::parse(stand_in_->get("/reports"))) {
      if (report.value("page", "") == page) found.push_back(report);
    }
    return found;
  }
};

// What the banner must show, worked out in the page from what it sent: a NUL and each lone
// surrogate as U+FFFD, and the first 80 (name) or 240 (text) characters, never half of one.
const char* const SEND_AND_READ_BANNER = R"js(
  const name = hostil.text(NAME), text = hostil.text(TEXT);
  const old = document.getElementById('pel-banner');
  if (old) old.remove();
  await window.__DESKTOP_BRIDGE__.invoke('notify_message', {id: 12, name: name, text: text});
  for (let i = 0; i < 500 && !document.getElementById('pel-banner'); i++) {
    await new Promise(r => setTimeout(r, 10));
  }
  const card = document.getElementById('pel-banner');
  if (!card) return null;
  const [title, body] = card.children;
  const shown = (s, limit) => [...s.replace(/\0/g, '\ufffd').toWellFormed()].slice(0, limit).join('');
  return {
    title: title.textContent, expectedTitle: 'Nuevo mensaje de ' + shown(name, 80),
    body: body.textContent, expectedBody: shown(text, 240),
    whole: title.textContent.isWellFormed() && body.textContent.isWellFormed() &&
           !(title.textContent + body.textContent).includes('\0'),
    elements: card.querySelectorAll('*').length,
    inside: title.scrollWidth <= title.clientWidth && body.scrollWidth <= body.clientWidth &&
            card.getBoundingClientRect().right <= innerWidth,
  };
)js";

TEST_F(HostileTest, TheBannerShowsWhatAPageSentAsPlainTextInWholeCharacters) {
  auto main = open_ready("main", hostile_page());
  ASSERT_TRUE(main);
  ASSERT_TRUE(focus(*main)) << "in use, a message shows as the banner";
  const std::pair<std::string, std::string> cases[] = {
      {"marcado", "marcado"},   {"entidades", "entidades"},
      {"bidi", "bidi"},         {"vacio", "vacio"},
      {"nul", "nul"},           {"surrogados", "surrogados"},
      {"largo", "largo-texto"}, {"sin-espacios", "sin-espacios"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    std::string body = SEND_AND_READ_BANNER;
    body.replace(body.find("NAME"), 4, json(name).dump());
    body.replace(body.find("TEXT"), 4, json(text).dump());
    const json banner = value(*main, body, true);
    ASSERT_TRUE(banner.is_object()) << banner;
    EXPECT_EQ(banner["title"], banner["expectedTitle"]);
    EXPECT_EQ(banner["body"], banner["expectedBody"]);
    EXPECT_EQ(banner["whole"], true);
    EXPECT_EQ(banner["elements"], 5) << "title, body, row, button and close: nothing of the text";
    EXPECT_EQ(banner["inside"], true) << "a name or text without spaces wraps inside the card";
  }
  pump_for(300ms);
  EXPECT_EQ(value(*main, "typeof window.__ran"), "undefined");
}

TEST_F(HostileTest, AToastKeepsAFileNameWithoutSpacesInsideTheWindow) {
  auto main = open_ready("main", hostile_page());
  ASSERT_TRUE(main);
  // The longest name a download can have, as one word.
  const json shown = value(*main, R"js((() => {
    const t = __pelmoraToast('Listo: ' + 'x'.repeat(238) + '.pdf se guardó en Descargas', 0);
    const r = t.getBoundingClientRect();
    return [t.scrollWidth <= t.clientWidth, r.left >= 0, r.right <= innerWidth];
  })())js");
  EXPECT_EQ(shown, json({true, true, true}));
}

TEST_F(HostileTest, ADownloadIsSavedUnderANameThatShowsWhatItIsAndItsToastsSayThatName) {
  const fs::path folder = fs::path(g_get_home_dir()) / "Downloads";
  struct Case {
    std::string segment;  // of /test/hostile-file/, which serves it under a hostile name
    std::string saved;
  };
  const std::string largo = repeat("\u00e9", 117) + ".txt";  // 238 bytes with " (999)" room
  const Case cases[] = {
      // Each byte of the header's name that is not UTF-8 shows as U+FFFD.
      {"latin1", "caf" + R + " " + R + R + ".txt"},
      // A name in UTF-8 that is not: the engine drops it, and the address names the file.
      {"utf8-ext", "utf8-ext"},
      {"oculto", "bashrc"},
      {"bidi", "factura_fdp.exe"},
      // A name with a NUL the engine drops, and the address names the file.
      {"nul", "nul"},
      {"marcado", "_img src=x onerror=alert(1)_&amp;.txt"},
      {"largo", largo},
      {"vacio", "vacio"},
      // Nothing left of the header's name: the address's, made safe, names the file.
      {"%2E%E2%80%AEfdp.exe", "_fdp.exe"},
      // No header: the engine names the file after the address, up to its NUL.
      {"%2Eoculto%00.txt", "oculto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    fs::remove_all(folder);
    stand_in_->post("/reports/clear");
    // The segment's escapes go into the page's query escaped once more.
    std::string segment;
    for (char ch : c.segment) segment += ch == '%' ? std::string("%25") : std::string(1, ch);
    auto w =
        open_ready("main", ORIGIN + "/test/downloads?href=%2Ftest%2Fhostile-file%2F" + segment);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_until([&] { return !reports("ready").empty(); }));
    eval(*w, "document.getElementById('descargar').click(); true");
    ASSERT_TRUE(wait_until([&] { return reports("toast").size() >= 2; }, 30s)) << [&] {
      const std::string log = stand_in_->get("/log");
      return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }();
    pump_for(300ms);

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{c.saved});
    for (const auto& name : files) {
      EXPECT_TRUE(utf8_whole(name));
      EXPECT_NE(name.front(), '.');
      EXPECT_EQ(name.find_first_of("/\n\r\t"), std::string::npos);
    }
    auto toasts = reports("toast");
    std::ranges::sort(toasts, {}, [](const json& t) { return t["seq"].get<int>(); });
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0]["text"], "Descargando " + c.saved + "\u2026");
    EXPECT_EQ(toasts[1]["text"], "Listo: " + c.saved + " se guardó en Descargas");
    ASSERT_TRUE(w->close());
    ASSERT_TRUE(wait_until([] { return shell_->windows().empty(); }));
  }
}

TEST_F(HostileTest, AConversationWindowShowsItsPagesTitleAsItIs) {
  struct Case {
    std::string text;  // of the hostile page's table, which the page takes as its title
    std::string shown;
  };
  const Case cases[] = {
      {"marcado",
       "<img src=x onerror=\"window.__ran = 1\"><script>window.__ran = 2</script><b>negrita</b>"},
      {"entidades", "&amp; &lt;b&gt; &#65; &nbsp;"},
      {"bidi", "\u202efdp.exe \u2067abc"},
      {"vacio", "Conversación · Pelmora"},
      {"surrogados", "Ana" + R + "Ruiz" + R},
      // The engine keeps the first 1000 UTF-16 units of a title: "a" and 499 whole characters
      // of two units each, without the half of the next that its cut leaves.
      {"largo", "a" + repeat(SMILE, 499)},
      // The engine hands the title over as a C string: up to its NUL.
      {"nul", "Ana"},
  };
  auto conv = open_ready("conv-9", hostile_page());
  ASSERT_TRUE(conv);
  const std::string own = "Prueba de textos hostiles";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // From the page's own title each time, so that every text is a change.
    eval(*conv, "document.title = " + json(own).dump() + "; true");
    ASSERT_TRUE(wait_until([&] { return gtk_title(*conv) == own; })) << brief(gtk_title(*conv));
    eval(*conv, "document.title = hostil.text(" + json(c.text).dump() + "); true");
    EXPECT_TRUE(wait_until([&] { return gtk_title(*conv) == c.shown; })) << brief(gtk_title(*conv));
    EXPECT_TRUE(x_title(*conv) == c.shown) << brief(x_title(*conv).value_or("(none)"));
  }
}

TEST_F(HostileTest, APageSentAsBrokenUtf8IsTitledWithReplacementCharacters) {
  // Each broken piece of the bytes reads as U+FFFD, and the parser puts one for the NUL.
  const std::string shown = "caf" + R + " " + R + R + " " + R + R + R + " " + R + " fin";
  auto conv = open_ready("conv-9", ORIGIN + "/test/hostile-bytes");
  ASSERT_TRUE(conv);
  EXPECT_TRUE(wait_until([&] { return gtk_title(*conv) == shown; })) << brief(gtk_title(*conv));
  EXPECT_EQ(x_title(*conv), shown);
}

TEST_F(HostileTest, TheMainWindowKeepsItsTitleWhateverItsPageIsCalled) {
  auto main = open_ready("main", hostile_page());
  ASSERT_TRUE(main);
  eval(*main, "document.title = hostil.text('bidi'); true");
  pump_for(500ms);
  EXPECT_EQ(value(*main, "document.title"), "\u202efdp.exe \u2067abc");
  EXPECT_EQ(gtk_title(*main), "Prueba");
  EXPECT_EQ(x_title(*main), "Prueba");
}

// Where the characters of a title fall when the title is drawn as one left-to-right line, as
// the Spanish desktop draws it: whether " · Pelmora" reads in order, after the whole name.
const char* const DRAW_TITLE = R"js(((title) => {
  const line = document.createElement('div');
  line.style.cssText = 'position:fixed;left:0;top:0;white-space:pre;direction:ltr;font:16px serif';
  line.textContent = title;
  document.body.appendChild(line);
  const text = line.firstChild;
  const box = (from, to) => {
    const range = document.createRange();
    range.setStart(text, from);
    range.setEnd(text, to);
    return range.getBoundingClientRect();
  };
  const at = title.length - 'Pelmora'.length;
  const letters = [...'Pelmora'].map((_, k) => box(at + k, at + k + 1).left);
  const name = box(0, title.length - ' · Pelmora'.length);
  line.remove();
  return {inOrder: letters.every((x, k) => k === 0 || x > letters[k - 1]),
          afterTheName: name.right <= letters[0]};
}))js";

TEST_F(HostileTest, AConversationWindowsFirstTitleKeepsTheProductNameInItsPlace) {
  auto main = open_ready("main", ORIGIN + "/admin");
  ASSERT_TRUE(main);
  struct Case {
    std::string name;
    std::string shown;  // empty: what matters is where it is drawn
  };
  const Case cases[] = {
      {"Ana López", "Ana López · Pelmora"},
      {"\u05e9\u05dc\u05d5\u05dd", ""},
      {"\u202eAna", ""},
      {"\u2067Ana", ""},
      {"\u2069\u202eAna", ""},
      {"\u202bAna", ""},
      {std::string("Ana\0Ruiz", 8), "Ana" + R + "Ruiz · Pelmora"},
      {"Ana\xff\xc0\xaf", "Ana" + R + R + R + " · Pelmora"},
      {"<b>Ana</b> &amp;", "<b>Ana</b> &amp; · Pelmora"},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open_conversation(*shell_, ++id, c.name));
    auto conv = shell_->window("conv-" + std::to_string(id));
    ASSERT_TRUE(conv);
    // Read before the page can report a title of its own.
    const std::string title = gtk_title(*conv);
    EXPECT_EQ(x_title(*conv), title);
    EXPECT_TRUE(utf8_whole(title));
    if (!c.shown.empty()) {
      EXPECT_EQ(title, c.shown);
    }
    std::string draw = DRAW_TITLE;
    draw += "(" + json(title).dump() + ")";
    EXPECT_EQ(value(*main, draw), json({{"inOrder", true}, {"afterTheName", true}}));
    // Left open: the next one cascades from the main window past it.
  }
}

TEST_F(HostileTest, ThePopOutControlsAndTheTipShowTheirOwnTextsBesideAnyNames) {
  const std::string names[] = {
      "<img src=x onerror=\"window.__ran = 1\">",
      "&amp; &lt;",
      "\u202eAna",
      std::string("Ana\0Ruiz", 8),
      repeat("x", 5000),
  };
  json conversations = json::array();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    conversations.push_back({{"id", 201 + i},
                             {"name", names[i]},
                             {"text", names[i]},
                             {"time", "10:00"},
                             {"unread", true}});
  }
  stand_in_->post("/conversations", json({{"conversations", conversations}}).dump());
  // The tip shows until acknowledged in this data store, which earlier tests may have done.
  auto main = open_ready("main", ORIGIN + "/admin");
  ASSERT_TRUE(main);
  eval(*main, "localStorage.removeItem('pelmora-desktop:tip-ventanas'); true");
  ASSERT_TRUE(main->load(ORIGIN + "/admin/conversations"));
  ASSERT_TRUE(wait_for_url(*main, ORIGIN + "/admin/conversations"));
  ASSERT_TRUE(wait_until([&] {
    return value(*main, "document.querySelectorAll('[data-pel-row-pop]').length") ==
           static_cast<int>(std::size(names));
  }));
  EXPECT_EQ(value(*main, R"js((() => {
    const tip = document.getElementById('pel-tip');
    const buttons = [...document.querySelectorAll('[data-pel-row-pop]')];
    return {
      tip: tip && [...tip.children].map(e => e.textContent),
      // Named after the contact as the page shows it, by an attribute, never by markup.
      named: buttons.every(b => !b.hasAttribute('title') &&
          b.getAttribute('aria-label') === 'Abrir en ventana aparte: ' +
              b.parentNode.querySelector('.tolvo-inbox-contact').textContent.trim()),
      ids: buttons.map(b => b.getAttribute('data-pel-row-pop')),
      inside: buttons.map(b => b.querySelectorAll('img, script, b').length),
    };
  })())js"),
            json({{"tip",
                   {"Nuevo: cada conversación en su propia ventana",
                    "Usa el botón  de cada conversación, o haz clic derecho sobre ella. Te "
                    "avisaremos con una notificación cuando alguien te escriba.",
                    "Entendido"}},
                  {"named", true},
                  {"ids", {"201", "202", "203", "204", "205"}},
                  {"inside", {0, 0, 0, 0, 0}}}));

  // Each button asks for its conversation with the contact's name as the page shows it (the
  // service's markup has lost the NUL on the way: the parser drops it).
  const json shown = value(*main,
                           "[...document.querySelectorAll('.tolvo-inbox-row "
                           ".tolvo-inbox-contact')].map(e => e.textContent.trim())");
  ASSERT_EQ(shown.size(), std::size(names));
  EXPECT_EQ(shown[0], names[0]);
  EXPECT_EQ(value(*main, "document.querySelector('[data-pel-row-pop]').getAttribute('aria-label')"),
            "Abrir en ventana aparte: " + names[0]);
  eval(*main, "document.querySelectorAll('[data-pel-row-pop]').forEach(b => b.click()); true");
  ASSERT_TRUE(wait_until([&] { return calls().size() >= std::size(names); }));
  std::vector<std::string> titles;
  for (const auto& call : calls()) {
    if (call.command == "open_conversation") {
      titles.push_back(json::parse(call.args_json)["title"].get<std::string>());
    }
  }
  EXPECT_TRUE(json(titles) == shown);
  pump_for(300ms);
  EXPECT_EQ(value(*main, "typeof window.__ran"), "undefined");
}

}  // namespace
}  // namespace pelmora::testing
