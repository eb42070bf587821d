// Spell checking in what a recruiter writes on the service's pages: words typed with real key
// presses into a text box, and the engine's own context menu over each of them, caught before
// it shows.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string CONVERSATION = std::string(SERVICE_ORIGIN) + "/admin/conversations/12";

// A reply box with one word a line, each line tall enough to aim at without measuring text.
const char* const REPLY_PAGE = R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<style>body { margin: 0 }
textarea { position: fixed; left: 20px; top: 20px; width: 400px; height: 200px; margin: 0;
  padding: 0; border: 0; font: 20px/40px monospace; }</style></head>
<body><textarea id="reply"></textarea></body></html>)html";

// What the engine put in one context menu.
struct Menu {
  std::vector<std::string> guesses;  // the labels of its spelling guesses, in order
  int items = 0;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The label is only to be had from the item's GtkAction in this version of the engine's API.
std::string label_of(WebKitContextMenuItem* item) {
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const char* label = action ? gtk_action_get_label(action) : nullptr;
  return label ? label : "";
}
G_GNUC_END_IGNORE_DEPRECATIONS

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer data) {
  auto& menus = *static_cast<std::vector<Menu>*>(data);
  Menu seen;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    ++seen.items;
    if (webkit_context_menu_item_get_stock_action(item) ==
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
      seen.guesses.push_back(label_of(item));
    }
  }
  menus.push_back(std::move(seen));
  return TRUE;  // the menu never shows over the test
}

class SpellingTest : public EngineTest {
 protected:
  // The locale of the whole suite names a language with no dictionary anywhere, then English. The
  // shell reads it when the suite's first window makes its engine context.
  static void SetUpTestSuite() {
    const char* language = g_getenv("LANGUAGE");
    saved_language_ = language ? std::optional<std::string>(language) : std::nullopt;
    g_setenv("LANGUAGE", "zz:en", TRUE);
    EngineTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    EngineTest::TearDownTestSuite();
    if (saved_language_) {
      g_setenv("LANGUAGE", saved_language_->c_str(), TRUE);
    } else {
      g_unsetenv("LANGUAGE");
    }
  }

  static inline std::optional<std::string> saved_language_;

  std::string text_of(Window& w) {
    return json::parse(eval(w, "document.querySelector('#reply').value"), nullptr, false)
        .get<std::string>();
  }
};

TEST_F(SpellingTest, TypedSpanishIsCheckedAndTheMenuOffersCorrections) {
  auto w = open("main", "about:blank");
  WebKitWebView* view = gtk::GtkShell::web_view(*w);
  webkit_web_view_load_alternate_html(view, REPLY_PAGE, CONVERSATION.c_str(), CONVERSATION.c_str());
  ASSERT_TRUE(wait_until([&] {
    return eval(*w, "[location.href, document.readyState].join(' ')") ==
           json(CONVERSATION + " complete").dump();
  })) << url_of(*w);
  // Spanish first, then what the locale names that is installed; the rest is skipped unseen.
  // The dictionaries load once the first window has shown its page, before anyone can type.
  std::vector<std::string> loaded;
  wait_until([&] {
    loaded.clear();
    const gchar* const* languages =
        webkit_web_context_get_spell_checking_languages(webkit_web_view_get_context(view));
    for (auto* l = languages; l && *l; ++l) loaded.emplace_back(*l);
    return loaded.size() >= 2;
  });
  ASSERT_TRUE(webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(view)));
  ASSERT_GE(loaded.size(), 2u) << json(loaded).dump();
  EXPECT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + 2),
            (std::vector<std::string>{"es_ES", "en_US"}))
      << json(loaded).dump();
  EXPECT_EQ(std::ranges::find(loaded, "zz_ZZ"), loaded.end()) << json(loaded).dump();

  std::vector<Menu> menus;
  const gulong handler = g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), &menus);

  // Line by line: a word only a Spanish dictionary knows, one only an English one knows, then a
  // misspelt one. The engine checks
  // words one after another as typing leaves them, so once the second is marked the first has
  // been judged too.
  ASSERT_TRUE(focus(*w));
  ASSERT_TRUE(pointer_to(*w, 200, 200));
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(wait_until(
      [&] { return eval(*w, "document.activeElement.id") == json("reply").dump(); }, 5s));
  ASSERT_TRUE(xdotool("type --delay 20 candidato"));
  ASSERT_TRUE(xdotool("key Return"));
  ASSERT_TRUE(xdotool("type --delay 20 interview"));
  ASSERT_TRUE(xdotool("key Return"));
  ASSERT_TRUE(xdotool("type --delay 20 entrebista"));
  ASSERT_TRUE(xdotool("key Return"));
  ASSERT_TRUE(wait_until([&] { return text_of(*w) == "candidato\ninterview\nentrebista\n"; }, 10s))
      << text_of(*w);

  struct Case {
    const char* word;
    int line;                // from 0, each 40px high from the top of the box
    const char* correction;  // among the guesses; none at all for a correct word
  };
  const Case cases[] = {
      {"entrebista", 2, "entrevista"}, {"candidato", 0, nullptr}, {"interview", 1, nullptr}};
  for (const auto& c : cases) {
    // Words are checked as typing leaves them, in the background: give the check time to come.
    bool settled = false;
    for (int attempt = 0; attempt < 20 && !settled; ++attempt) {
      const std::size_t before = menus.size();
      ASSERT_TRUE(pointer_to(*w, 20 + 30, 20 + 20 + 40 * c.line));
      ASSERT_TRUE(xdotool("click 3"));
      ASSERT_TRUE(wait_until([&] { return menus.size() > before; }, 5s)) << c.word;
      settled = (c.correction != nullptr) == !menus.back().guesses.empty();
      if (!settled) pump_for(500ms);
    }
    const Menu& menu = menus.back();
    EXPECT_GT(menu.items, 0) << c.word;
    if (c.correction) {
      EXPECT_NE(std::ranges::find(menu.guesses, c.correction), menu.guesses.end())
          << c.word << ": " << json(menu.guesses).dump();
    } else {
      EXPECT_EQ(menu.guesses, std::vector<std::string>{}) << c.word;
    }
  }
  g_signal_handler_disconnect(view, handler);
}

}  // namespace
}  // namespace pelmora::testing
