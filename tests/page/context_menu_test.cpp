// The engine's context menus over a page, as the application leaves them: read back from the menu
// the view's signal carries, after a real right click through the X server, in a Spanish locale;
// and the items that open a new window, which act only when the user picks them.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "gobject_ptr.hpp"
#include "pop_up_fixture.hpp"
#include "url_recorder.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string PAGE_URL = ORIGIN + "/admin/menus";

// Each kind of thing a context menu is asked over, at a fixed place of the viewport.
const char* const PAGE = R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<style>body { margin: 0 } * { box-sizing: border-box }
#enlace, #imagen, #caja, #texto, #video { position: fixed; left: 20px; margin: 0; padding: 0 }
#enlace { top: 20px; width: 300px; height: 40px; display: block; font: 30px/40px sans-serif }
#imagen { top: 80px; width: 100px; height: 100px }
#caja { top: 200px; width: 300px; height: 60px; border: 0 }
#texto { top: 280px; width: 300px; height: 40px; font: 30px/40px sans-serif }
#rico { position: fixed; left: 400px; top: 20px; width: 300px; height: 60px; margin: 0 }
#video { top: 340px; width: 200px; height: 120px; background: #000 }</style></head>
<body><a id="enlace" href="https://127.0.0.1/otro-sitio">Otro sitio</a>
<img id="imagen" src="/favicon.svg" alt="">
<textarea id="caja">Texto de prueba</textarea>
<p id="texto">Palabras para elegir</p>
<div id="rico" contenteditable="true">Texto <b>rico</b></div>
<video id="video" controls src="/files/no-existe.webm"></video></body></html>)html";

struct Item {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  std::string label;
  bool enabled = true;
  std::vector<Item> submenu;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The label is only to be had from the item's GtkAction in this version of the engine's API.
// Composed (NFC): the engine's translations write an accent as a letter of its own.
std::string label_of(WebKitContextMenuItem* item) {
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const char* label = action ? gtk_action_get_label(action) : nullptr;
  gchar* composed = label ? g_utf8_normalize(label, -1, G_NORMALIZE_NFC) : nullptr;
  std::string text = composed ? composed : "";
  g_free(composed);
  return text;
}

std::vector<Item> items_of(WebKitContextMenu* menu) {
  std::vector<Item> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    Item seen;
    seen.action = webkit_context_menu_item_get_stock_action(item);
    if (webkit_context_menu_item_is_separator(item)) {
      seen.label = "---";
    } else if (GtkAction* action = webkit_context_menu_item_get_action(item)) {
      seen.label = label_of(item);
      seen.enabled = gtk_action_get_sensitive(action);
    }
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
      seen.submenu = items_of(sub);
    }
    items.push_back(std::move(seen));
  }
  return items;
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The labels of a menu, a submenu's after its own label as "label > a | b".
std::vector<std::string> labels(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string text = item.label;
    if (!item.submenu.empty()) {
      text += " >";
      for (const auto& sub : labels(item.submenu)) text += " " + sub + " |";
    }
    out.push_back(text);
  }
  return out;
}

// Every menu the view was about to show, and the last one itself, whose items the test may
// activate as the user's choice would.
struct Seen {
  std::vector<std::vector<Item>> menus;
  gtk::GObjectPtr<WebKitContextMenu> last;
  bool show = false;  // let the menu show, for the user's keys
};

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  seen.menus.push_back(items_of(menu));
  seen.last = gtk::GObjectPtr<WebKitContextMenu>::share(menu);
  return !seen.show;
}

// Whether a menu of the toolkit is on screen in this process.
bool shown_menu() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    shown = shown || (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data)));
  }
  g_list_free(toplevels);
  return shown;
}

class ContextMenuTest : public PopUpTest {
 protected:
  // Labels are the engine's translations: its web processes, which the suite's shell starts,
  // read the locale.
  static void SetUpTestSuite() {
    const char* all = g_getenv("LC_ALL");
    saved_lc_all_ = all ? std::optional<std::string>(all) : std::nullopt;
    g_setenv("LC_ALL", "es_ES.UTF-8", TRUE);
    PopUpTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    PopUpTest::TearDownTestSuite();
    if (saved_lc_all_) {
      g_setenv("LC_ALL", saved_lc_all_->c_str(), TRUE);
    } else {
      g_unsetenv("LC_ALL");
    }
  }
  void TearDown() override {
    seen_.last = {};
    PopUpTest::TearDown();
  }

  WindowPtr open_page() {
    auto w = open("main", "about:blank");
    WebKitWebView* view = gtk::GtkShell::web_view(*w);
    webkit_web_view_load_alternate_html(view, PAGE, PAGE_URL.c_str(), PAGE_URL.c_str());
    EXPECT_TRUE(wait_until([&] {
      return eval(*w, "[location.href, document.readyState].join(' ')") ==
             json(PAGE_URL + " complete").dump();
    })) << url_of(*w);
    g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), &seen_);
    EXPECT_TRUE(focus(*w));
    return w;
  }

  // The menu the engine made for a real right click at that point of the view's page.
  std::vector<Item> menu_at(WebKitWebView* view, double x, double y) {
    const std::size_t before = seen_.menus.size();
    EXPECT_TRUE(pointer_to(view, x, y));
    EXPECT_TRUE(xdotool("click 3"));
    if (!wait_until([&] { return seen_.menus.size() > before; }, 5s)) return {};
    return seen_.menus.back();
  }
  std::vector<Item> menu_at(Window& w, double x, double y) {
    return menu_at(gtk::GtkShell::web_view(w), x, y);
  }

  // What the user's choice of the last menu's item of that label does.
  bool choose(const std::string& label) {
    if (!seen_.last) return false;
    for (GList* l = webkit_context_menu_get_items(seen_.last.get()); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (!webkit_context_menu_item_is_separator(item) && label_of(item) == label) {
        g_action_activate(webkit_context_menu_item_get_gaction(item), nullptr);
        return true;
      }
    }
    return false;
  }

  Seen seen_;
  static inline std::optional<std::string> saved_lc_all_;
};

const std::string OPEN_LINK_IN_NEW_WINDOW = "Abrir enlace en una _ventana nueva";

TEST_F(ContextMenuTest, EveryItemInTheUsualPlacesIsSpanish) {
  auto w = open_page();
  ASSERT_TRUE(w);
  const std::string unicode =
      "_Insertar carácter de control Unicode > Marca de _izquierda a derecha [LRM] | Marca de "
      "_derecha a izquierda [RLM] | In_crustamiento de izquierda a derecha [LRE] | "
      "Inc_rustamiento de derecha a izquierda [RLE] | _Sobreescritura de izquierda a derecha "
      "[LRO] | Sobrees_critura de derecha-a-izquierda [RLO] | Formateado d_ireccional emergente "
      "[PDF] | Espacio de anchura _cero [ZWS] | En_samblador de anchura cero [ZWJ] | _No "
      "ensamblador de anchura cero [ZWNJ] |";
  struct Case {
    const char* place;
    std::function<void()> prepare;
    double x, y;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a link",
       [] {},
       60,
       40,
       {"_Abrir enlace", OPEN_LINK_IN_NEW_WINDOW, "_Descargar el archivo enlazado",
        "_Copiar dirección del enlace"}},
      {"an image",
       [] {},
       60,
       120,
       {"Abrir _imagen en una ventana nueva", "_Guardar imagen como", "Copia_r imagen",
        "Copiar la dirección de la _imagen"}},
      {"the page", [] {}, 600, 400, {"A_trás", "A_delante", "_Detener", "Re_cargar"}},
      // The engine adds "Copy Link with Highlight" here.
      {"a selection",
       [&] { eval(*w, "getSelection().selectAllChildren(document.querySelector('#texto'))"); },
       60,
       300,
       {"_Copiar"}},
      // The engine adds "Insert Emoji" to both text boxes, and "Paste As Plain Text" to the
      // rich one.
      {"a text box",
       [&] { ASSERT_TRUE(click_on(*w, "#caja")); },
       60,
       230,
       {"C_ortar", "_Copiar", "_Pegar", "_Eliminar", "---", "Seleccionar _todo", "---", unicode}},
      {"a rich text box",
       [&] { ASSERT_TRUE(click_on(*w, "#rico")); },
       450,
       40,
       {"C_ortar", "_Copiar", "_Pegar", "Pegar como texto _sin formato", "_Eliminar", "---",
        "Seleccionar _todo", "_Tipografía > _Negrita | _Cursiva | S_ubrayado | --- | C_ontorno |",
        "---", unicode}},
      {"a video",
       [] {},
       60,
       380,
       {"_Reproducir", "_Silenciar", "Ac_tivar o desactivar los controles multimedia",
        "Activar o desactivar la reproducción multimedia en buc_le",
        "_Cambiar vídeo a pantalla completa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    c.prepare();
    EXPECT_EQ(labels(menu_at(*w, c.x, c.y)), c.expected);
  }
}

TEST_F(ContextMenuTest, TheRelabelledItemKeepsTheEnginesAction) {
  auto w = open_page();
  ASSERT_TRUE(w);
  // What the clipboard holds arrives as text, chosen with the item's access key in the menu on
  // screen.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pegado", -1);
  eval(*w, "document.querySelector('#rico').textContent = ''");
  ASSERT_TRUE(click_on(*w, "#rico"));
  seen_.show = true;
  const auto menu = menu_at(*w, 450, 40);
  const auto item =
      std::ranges::find(menu, std::string("Pegar como texto _sin formato"), &Item::label);
  ASSERT_NE(item, menu.end()) << json(labels(menu)).dump();
  EXPECT_EQ(item->action, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT);
  EXPECT_TRUE(item->enabled);
  ASSERT_TRUE(wait_until([] { return shown_menu(); }, 5s));
  ASSERT_TRUE(xdotool("key s"));
  EXPECT_TRUE(wait_until(
      [&] {
        return eval(*w, "document.querySelector('#rico').textContent") == json("pegado").dump();
      },
      5s))
      << eval(*w, "document.querySelector('#rico').innerHTML");
  EXPECT_TRUE(wait_until([] { return !shown_menu(); }, 5s));
}

TEST_F(ContextMenuTest, ALinkOpensInANewWindowAsAClickWouldAndOnlyWhenChosen) {
  auto w = open_page();
  ASSERT_TRUE(w);
  const UrlRecorder handed;
  const auto menu = menu_at(*w, 60, 40);
  const auto item = std::ranges::find(menu, OPEN_LINK_IN_NEW_WINDOW, &Item::label);
  ASSERT_NE(item, menu.end()) << json(labels(menu)).dump();
  // The application's own item, not the engine's, which would ask for a window unasked.
  EXPECT_EQ(item->action, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);
  pump_for(500ms);
  EXPECT_EQ(handed.uris(), std::vector<std::string>{}) << "a menu shown is no choice";
  ASSERT_TRUE(choose(OPEN_LINK_IN_NEW_WINDOW));
  // Another site goes to the browser, as a click on a link aimed at a new window sends it.
  EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); }));
  EXPECT_EQ(handed.uris(), std::vector<std::string>{"https://127.0.0.1/otro-sitio"});
  EXPECT_TRUE(pop_ups().empty());

  // A page of the service opens in a pop-up.
  eval(*w, "document.querySelector('#enlace').href = '/admin/links'");
  menu_at(*w, 60, 40);
  ASSERT_TRUE(choose(OPEN_LINK_IN_NEW_WINDOW));
  GtkWidget* pop_up = shown_pop_up("a page of the service");
  ASSERT_TRUE(pop_up);
  EXPECT_TRUE(wait_until([&] { return address_of(pop_up) == ORIGIN + "/admin/links"; }))
      << address_of(pop_up);
  EXPECT_EQ(handed.uris().size(), 1u);

  // In that pop-up, where a link aimed at a new window opens nothing, no item offers it.
  auto* pop_up_view = gtk::web_view_in(pop_up);
  g_signal_connect(pop_up_view, "context-menu", G_CALLBACK(record_menu), &seen_);
  ASSERT_TRUE(wait_until(
      [&] { return eval(pop_up_view, "document.readyState") == json("complete").dump(); }));
  eval(pop_up_view,
       "document.body.insertAdjacentHTML('afterbegin', '<a id=\"otro\" href=\"https://127.0.0.1/\" "
       "style=\"position:fixed;left:0;top:0;width:200px;height:50px;display:block;"
       "background:#fff;z-index:9\">Otro</a>')");
  ASSERT_TRUE(focus(pop_up));
  EXPECT_EQ(labels(menu_at(pop_up_view, 50, 25)),
            (std::vector<std::string>{"_Abrir enlace", "_Descargar el archivo enlazado",
                                      "_Copiar dirección del enlace"}));
}

}  // namespace
}  // namespace pelmora::testing
