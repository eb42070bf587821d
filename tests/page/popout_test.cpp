// The ways to open a conversation in a window of its own, driven with real pointer and keyboard
// input through the sandbox's X server: modified and middle clicks, the context menu, the row
// buttons, the pop-out button of the open conversation and the first-use tip.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Defined before INBOX because constants in one file are initialised from top to bottom and INBOX
// is built from this one. The still inbox splices it into its fragment link as well.
const std::string ORIGIN(SERVICE_ORIGIN);
const std::string INBOX = ORIGIN + "/admin/conversations";
const std::string MENU_TEXT = "Abrir en ventana aparte";
// Compared with the textContent of the tip's paragraph. The icon in there is a picture and adds no
// characters, so two spaces in a row are left after "botón".
const std::string TIP_TEXT =
    "Usa el botón  de cada conversación, o haz clic derecho sobre ella. Te avisaremos con una "
    "notificación cuando alguien te escriba.";

// An inbox of the service's markup that holds still (the stand-in's re-renders every few seconds),
// with rows against each edge of the window, links of every kind, thread tools and a page that
// records which of the pointer's events reach its own listeners, and whether they arrive with
// their default already prevented. The page prevents every default itself, so that links stay
// where they are and the engine's own context menu never opens over the test.
std::string still_inbox() {
  // The rows are fixed and the body is 3000px tall, so the page can scroll while every target
  // keeps its viewport coordinates. The page's listeners sit on the document in the bubbling
  // phase: an event whose propagation is stopped earlier leaves no entry in __seen. A click on a
  // row logs the row's own entry first and the document's second. Keydowns are logged but not
  // prevented, so the space bar still scrolls, and bare modifier keys are skipped so that holding
  // Ctrl does not count as an event.
  return R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8"><style>
body { margin: 0; height: 3000px; font: 15px sans-serif; }
.tolvo-inbox-row { position: fixed; display: flex; align-items: center; gap: 8px; width: 280px;
  height: 44px; padding: 0 8px; box-sizing: border-box; background: #fff; border: 1px solid #ccc; }
.far { position: fixed; left: 700px; }
</style></head><body>
<div class="tolvo-inbox-row" data-testid="conversation-row-12" style="left: 20px; top: 20px">
  <span class="tolvo-inbox-contact">  Lucía Fernández
  </span><button class="tolvo-star">☆</button></div>
<div class="tolvo-inbox-row" data-testid="conversation-row-15" style="right: 0; top: 120px">
  <span class="tolvo-inbox-contact">Carlos Méndez</span></div>
<div class="tolvo-inbox-row" data-testid="conversation-row-23" style="left: 20px; bottom: 0">
  <span class="tolvo-inbox-contact">Ana Torres</span></div>
<div class="tolvo-inbox-row is-selected" data-testid="conversation-row-31"
  style="right: 0; bottom: 0"><span class="tolvo-inbox-contact">Jorge Ramírez</span></div>
<div class="tolvo-inbox-row" data-testid="conversation-row-9007199254740993"
  style="left: 20px; top: 220px"><span class="tolvo-inbox-contact">Más allá de 2^53</span></div>
<div id="draft" class="far" data-testid="conversation-row-borrador" style="top: 400px">Borrador</div>
<a id="largest" class="far" style="top: 560px"
  href="/admin/conversations/18446744073709551615">el mayor id</a>
<a id="overflow" class="far" style="top: 600px"
  href="/admin/conversations/18446744073709551616">más que el mayor id</a>
<a id="query" class="far" style="top: 20px" href="/admin/conversations/42?tab=notas">42 notas</a>
<a id="fragment" class="far" style="top: 60px"
  href=")html" +
         ORIGIN + R"html(/admin/conversations/7#ultimo">7 último</a>
<a id="relative" class="far" style="top: 100px" href="conversations/9">9</a>
<a id="deeper" class="far" style="top: 140px" href="/admin/conversations/42/adjuntos">42 adjuntos</a>
<a id="letters" class="far" style="top: 180px" href="/admin/conversations/abc">abc</a>
<a id="elsewhere" class="far" style="top: 220px"
  href="https://127.0.0.1/admin/conversations/5">5 en otro sitio</a>
<div class="tolvo-inbox-thread-tools far" style="top: 300px"><button
  class="tolvo-tool tolvo-tool-main">Archivar</button><button class="otro">×</button></div>
<p id="outside" class="far" style="top: 500px">Fuera de toda conversación</p>
<script>
window.__seen = [];
const named = t => t.closest('[id], [data-testid]');
for (const type of ['click', 'auxclick', 'contextmenu', 'keydown']) {
  document.addEventListener(type, e => {
    if (type === 'keydown' && ['Control', 'Alt', 'Shift'].includes(e.key)) return;
    const on = named(e.target);
    __seen.push([type, on ? on.id || on.dataset.testid : '', e.defaultPrevented]);
    if (type !== 'keydown') e.preventDefault();
  });
}
for (const row of document.querySelectorAll('.tolvo-inbox-row')) {
  row.addEventListener('click', () => __seen.push(['row', row.dataset.testid, false]));
}
</script></body></html>)html";
}

// Evaluates to null while there is no menu and to an object otherwise, so tests can poll it with
// is_object and is_null. The position is read from the inline style, that is, as it was set, while
// colours and sizes are computed values and thus come normalised, as in "rgb(255, 255, 255)". The
// svg's tag name is lowered because tag names of HTML elements are reported in capitals and those
// of SVG elements are not.
const char* const MENU = R"js((() => {
  const all = document.querySelectorAll('#pel-menu');
  if (all.length === 0) return null;
  const menu = all[0], item = menu.firstElementChild, s = getComputedStyle(menu);
  return {
    menus: all.length, inBody: menu.parentNode === document.body,
    left: menu.style.left, top: menu.style.top,
    look: [s.position, s.zIndex, s.backgroundColor, s.borderTopWidth + ' ' + s.borderTopStyle + ' ' +
           s.borderTopColor, s.borderTopLeftRadius, s.minWidth, s.paddingTop, s.fontWeight],
    item: [menu.children.length, item.tagName, item.children[0].tagName.toLowerCase(),
           item.children[1].tagName, item.textContent, getComputedStyle(item).color,
           getComputedStyle(item).display, item.style.background],
  };
})())js";

// Helpers for one cycle of a test: open a page, find an element's centre, send real input there,
// then judge what came of it through calls(), the record of commands that pages have sent.
// expect_opened and expect_nothing_opened empty that record when they finish, so each input has to
// be followed by one of them before the next input that could open something.
class PopoutTest : public EngineTest {
 protected:
  // The parse is told not to throw, so an answer that is not JSON becomes a recorded failure
  // showing the expression and the raw text, and the test runs on with the discarded value. That
  // holds inside wait_until too: one bad answer fails the test even if a later poll succeeds.
  json value(Window& w, const std::string& expression) {
    const std::string raw = eval(w, expression);
    json parsed = json::parse(raw, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << expression << "\n gave: " << raw;
    return parsed;
  }

  // Both facts are read in one expression so that they describe the same document; "complete"
  // alone would also be true of the page that is about to be replaced.
  bool ready(Window& w, const std::string& address) {
    return value(w, "[location.href, document.readyState]") == json({address, "complete"});
  }

  // The stand-in's own page at the address, loaded.
  WindowPtr open_page(const std::string& label, const std::string& address) {
    // The check below is an EXPECT because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    auto w = open(label, address);
    EXPECT_TRUE(wait_until([&] { return ready(*w, address); })) << url_of(*w);
    return w;
  }

  // The still inbox, in a document that takes the address as its own.
  WindowPtr open_still_inbox(const std::string& address) {
    // Starts from a blank page, whose address differs from the wanted one, so ready() cannot be
    // satisfied before the markup has loaded.
    auto w = open("main", "about:blank");
    const std::string html = still_inbox();
    // The address is passed twice, as the content's URI and as the base URI. The first is what
    // location.href reports; the second resolves relative links, so "conversations/9" under
    // /admin/conversations becomes /admin/conversations/9.
    webkit_web_view_load_alternate_html(gtk::GtkShell::web_view(*w), html.c_str(), address.c_str(),
                                        address.c_str());
    EXPECT_TRUE(wait_until([&] { return ready(*w, address); })) << url_of(*w);
    return w;
  }

  // Loads the document again and waits until the new one is complete.
  void reload(Window& w) {
    // The global marks the old document and dies with it. Without the mark the wait below could
    // end at once, since the old document already has the same address and is complete.
    const std::string address = value(w, "window.__old = true; location.href");
    eval(w, "location.reload()");
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on,
    // with the failure recorded.
    ASSERT_TRUE(wait_until([&] {
      return value(w, "[typeof __old, location.href, document.readyState]") ==
             json({"undefined", address, "complete"});
    }));
  }

  // The centre of the first element that the selector finds, in viewport coordinates.
  std::pair<int, int> centre(Window& w, const std::string& selector) {
    // Dumping the selector as JSON turns it into a quoted and escaped script string, so selectors
    // may contain quotes. For row 12 of the still inbox, at 20, 20 and 280 by 44 with its border
    // included, the result is 160, 42.
    const json at = value(w,
                          "(r => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height"
                          " / 2)])(document.querySelector(" +
                              json(selector).dump() + ").getBoundingClientRect())");
    return {at[0].get<int>(), at[1].get<int>()};
  }

  // Points at that spot of the page and gives the input there.
  void input_at(Window& w, std::pair<int, int> at, const std::string& input) {
    // The pointer goes first because xdotool's click acts wherever the pointer is.
    ASSERT_TRUE(pointer_to(w, at.first, at.second));
    ASSERT_TRUE(xdotool(input)) << input;
  }

  // The last input should have called open_conversation with these arguments, and nothing else.
  // The window that it opened is closed again: it would lie over the page under test.
  void expect_opened(Window& page, const std::string& args, const std::string& what) {
    // Waits for the first call, then a little longer, so that a second call caused by the same
    // input is counted as well.
    ASSERT_TRUE(wait_until([] { return !calls().empty(); })) << what;
    pump_for(100ms);
    ASSERT_EQ(calls().size(), 1u) << what;
    EXPECT_EQ(calls()[0].label, page.label()) << what;
    EXPECT_EQ(calls()[0].command, "open_conversation") << what;
    // Compared as text, so the order of the keys, the spacing and every digit of the id matter.
    EXPECT_EQ(calls()[0].args_json, args) << what;
    EXPECT_TRUE(calls()[0].resolved) << what << ": " << calls()[0].answer;
    // Read as an unsigned 64-bit number because the ids under test go up to 18446744073709551615,
    // which neither a signed integer nor a double can hold exactly. The new window's label is
    // "conv-" followed by this id.
    const auto id = json::parse(args)["id"].get<std::uint64_t>();
    EXPECT_TRUE(wait_until([&] { return shell_->window("conv-" + std::to_string(id)) != nullptr; }))
        << what;
    close_all_but(page);
    // Leaves the record empty, which the next expectation relies on: its wait would otherwise end
    // at once on this old call.
    calls().clear();
  }

  // Commands leave the page asynchronously: give a call that should not come the time to come.
  void expect_nothing_opened(const std::string& what) {
    pump_for(300ms);
    // The streamed message is evaluated only when the check fails, so calls()[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(calls().empty()) << what << ": " << calls()[0].args_json;
    calls().clear();
  }

  // The page has to be one of the shell's windows, since the wait below ends when exactly one is
  // left.
  void close_all_but(Window& page) {
    for (const auto& window : shell_->windows()) {
      if (window->label() != page.label()) (void)window->close();
    }
    // The result of each close() is ignored above; this wait is what shows that the windows have
    // gone.
    ASSERT_TRUE(wait_until([] { return shell_->windows().size() == 1; }, 5s));
  }

  // Counts the stand-in's re-renders of its inbox list from now on.
  void count_renders(Window& w) {
    // The observer is called once per batch of changes, so a re-render that replaces many rows in
    // one go counts once. It watches the list's direct children and not what is inside them, so a
    // button added within a row is not taken for a re-render.
    eval(w,
         "window.__renders = 0; new MutationObserver(() => __renders++).observe("
         "document.querySelector('[data-testid=inbox-list]'), {childList: true})");
  }
  bool wait_for_renders(Window& w, int n) {
    // Allows four seconds for each re-render, so waiting for three gives up after twelve.
    return wait_until([&] { return value(w, "__renders") >= n; }, std::chrono::seconds(4 * n));
  }

  // A copy of the page's log at this moment. Tests compare its length before and after an input,
  // or read the entry at the old length, which is the first new one.
  json seen(Window& w) { return value(w, "__seen"); }
};

// The plain click has to stay last: it moves the page to ?conversation=15, while the two cases
// before it check that the address is still the bare inbox.
TEST_F(PopoutTest, ModifiedAndMiddleClicksOnTheServicesInboxOpenWindows) {
  auto w = open_page("main", INBOX);
  struct Case {
    const char* what;
    std::string row;
    std::string input;
    std::string opens;  // empty: the service's own click happens instead
  };
  // The Ctrl key is released within the same xdotool command, so it cannot leak into the next
  // case.
  const Case cases[] = {
      {"Ctrl-click", "23", "keydown ctrl click 1 keyup ctrl", R"({"id":23,"title":"Ana Torres"})"},
      {"middle click", "31", "click 2", R"({"id":31,"title":"Jorge Ramírez"})"},
      {"plain click", "15", "click 1", ""},
  };
  for (const auto& c : cases) {
    // Measured again for every case, because the list is re-rendered and the window opened by the
    // previous case has come and gone.
    const auto at = centre(*w, "[data-testid=conversation-row-" + c.row + "] .tolvo-inbox-contact");
    input_at(*w, at, c.input);
    if (c.opens.empty()) {
      // The service opens the conversation inside the page, which shows in the address.
      EXPECT_TRUE(wait_for_url(*w, INBOX + "?conversation=" + c.row, 5s)) << url_of(*w);
      expect_nothing_opened(c.what);
    } else {
      expect_opened(*w, c.opens, c.what);
      EXPECT_EQ(value(*w, "location.href"), INBOX) << c.what << ": the row's own click happened";
    }
  }
}

// All cases share one page that is never reloaded, so its log keeps growing and each case looks
// only at what was added after its own start.
TEST_F(PopoutTest, ClicksOnConversationLinksAndRowsOfAStillInbox) {
  auto w = open_still_inbox(INBOX);
  struct Case {
    const char* what;
    // Also names the element for the dispatched case, whose script finds its target by itself.
    std::string target;  // a selector
    std::string input;   // for xdotool, or a script that dispatches the event
    std::string opens;   // empty: the event goes on to the page untouched
  };
  // Both ends of exactness are covered: 9007199254740993 is 2^53 + 1 and would turn into
  // 9007199254740992 as a script number, and 18446744073709551615 is 2^64 - 1, so the overflow
  // link, one higher, no longer fits in 64 bits. Titles come from the row's contact name with the
  // space around it trimmed; links have no such name and give null.
  const Case cases[] = {
      {"middle click, link with a query", "#query", "click 2", R"({"id":42,"title":null})"},
      {"middle click, link with a fragment", "#fragment", "click 2", R"({"id":7,"title":null})"},
      {"middle click, relative link", "#relative", "click 2", R"({"id":9,"title":null})"},
      {"Ctrl-click, link", "#fragment", "keydown ctrl click 1 keyup ctrl",
       R"({"id":7,"title":null})"},
      {"middle click, row with its name trimmed", "[data-testid=conversation-row-12]", "click 2",
       R"({"id":12,"title":"Lucía Fernández"})"},
      // GTK's X11 backend reports the Meta modifier on key events only, never on pointer events,
      // so a Cmd-click can only be dispatched here.
      {"Meta-click (dispatched), row", "[data-testid=conversation-row-15]",
       "document.querySelector('[data-testid=conversation-row-15] span').dispatchEvent("
       "new MouseEvent('click', {bubbles: true, cancelable: true, metaKey: true}))",
       R"({"id":15,"title":"Carlos Méndez"})"},
      {"middle click, path going on after the id", "#deeper", "click 2", ""},
      {"middle click, letters for an id", "#letters", "click 2", ""},
      {"middle click, another origin", "#elsewhere", "click 2", ""},
      {"Ctrl-click outside any conversation", "#outside", "keydown ctrl click 1 keyup ctrl", ""},
      {"plain click, conversation link", "#query", "click 1", ""},
      {"Alt-click, row", "[data-testid=conversation-row-12]", "keydown alt click 1 keyup alt", ""},
      // Ids a number of the page cannot hold exactly reach the core whole, never as a neighbour;
      // one beyond any conversation id is no conversation and stays a link or a row.
      {"Ctrl-click, row above 2^53", "[data-testid=conversation-row-9007199254740993]",
       "keydown ctrl click 1 keyup ctrl", R"({"id":9007199254740993,"title":"Más allá de 2^53"})"},
      {"middle click, link to the largest id", "#largest", "click 2",
       R"({"id":18446744073709551615,"title":null})"},
      {"middle click, link beyond the largest id", "#overflow", "click 2", ""},
      {"Ctrl-click, row whose id is not a number", "#draft", "keydown ctrl click 1 keyup ctrl", ""},
  };
  for (const auto& c : cases) {
    // Taken before the input, so that the entry at this index is the first one the input causes.
    const std::size_t before = seen(*w).size();
    // Tells scripts from xdotool commands by their first word; a new case with a script has to
    // begin with "document." too.
    if (c.input.starts_with("document.")) {
      eval(*w, c.input);
    } else {
      input_at(*w, centre(*w, c.target), c.input);
    }
    if (c.opens.empty()) {
      // Waiting for the page to log the event proves that the input arrived. Without it, "nothing
      // opened" would also hold for a click that missed.
      ASSERT_TRUE(wait_until([&] { return seen(*w).size() > before; }, 5s)) << c.what;
      const json event = seen(*w)[before];
      EXPECT_EQ(event[2], false) << c.what << ": the page got it with its default prevented";
      expect_nothing_opened(c.what);
    } else {
      expect_opened(*w, c.opens, c.what);
      // An event that opens a window is stopped before it reaches the row or the document, so the
      // log must not have grown. This is checked after the call has arrived, when the event has
      // long been dispatched.
      EXPECT_EQ(seen(*w).size(), before) << c.what << ": the page's own listeners got it";
    }
  }
}

// The menu's corner is expected at the pointer, but no further right than the inner width less 230
// and no lower than the inner height less 60. In a page 1000 wide, the right-click on row 15 lands
// at 960 and the menu at 770; on row 12 both the click and the menu are at 40, 40.
TEST_F(PopoutTest, ContextMenuOpensAtThePointerKeptInsideTheWindow) {
  auto w = open_still_inbox(INBOX);
  const json inner = value(*w, "[innerWidth, innerHeight]");
  const int width = inner[0], height = inner[1];
  struct Case {
    std::string row;
    bool near_right;
    bool near_bottom;
  };
  // Each right-click lands inside the row's corner nearest the window's edges, so the ones against
  // the right and bottom edges are closer to them than the menu would fit. The engine's overlay
  // scroll bar takes right-clicks in the last 20px or so on the right, hence 40px there.
  const Case cases[] = {
      {"12", false, false}, {"15", true, false}, {"23", false, true}, {"31", true, true}};
  for (const auto& c : cases) {
    const json r = value(*w,
                         "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))("
                         "document.querySelector('[data-testid=conversation-row-" +
                             c.row + "]').getBoundingClientRect())");
    // Row 23 shows the mixed case: x is 20 + 20 = 40 and stays as it is, while y is 20px above the
    // window's bottom edge and gets moved up to 60px above it.
    const int x = c.near_right ? r[2].get<int>() - 40 : r[0].get<int>() + 20;
    const int y = c.near_bottom ? r[3].get<int>() - 20 : r[1].get<int>() + 20;
    // Checks the case itself: the point must lie beyond the limit exactly where the table says so.
    // If the window's size or the rows changed, the expectations below would otherwise be about
    // the wrong branch.
    ASSERT_EQ(x > width - 230, c.near_right) << c.row;
    ASSERT_EQ(y > height - 60, c.near_bottom) << c.row;
    const std::size_t before = seen(*w).size();
    input_at(*w, {x, y}, "click 3");
    ASSERT_TRUE(wait_until([&] { return seen(*w).size() > before; }, 5s)) << c.row;
    // Unlike a click that opens a window, the right-click does go on to the page, but with its
    // default already prevented.
    EXPECT_EQ(seen(*w)[before], json({"contextmenu", "conversation-row-" + c.row, true}))
        << "the engine's own menu is kept shut";
    // Read once, without polling: the menu is expected to stand by the time the page has logged
    // the event.
    const json menu = value(*w, MENU);
    ASSERT_TRUE(menu.is_object()) << c.row;
    EXPECT_EQ(menu["menus"], 1) << "the menu of the previous right-click goes";
    EXPECT_EQ(menu["left"], std::to_string(c.near_right ? width - 230 : x) + "px") << c.row;
    EXPECT_EQ(menu["top"], std::to_string(c.near_bottom ? height - 60 : y) + "px") << c.row;
  }

  // The menu of the last case, row 31, is still open, and the rest of the test works on it.
  const json menu = value(*w, MENU);
  EXPECT_EQ(menu["inBody"], true);
  // The z-index is the largest 32-bit signed integer, one above the tip's 2147483646, so the menu
  // is drawn over the tip.
  EXPECT_EQ(menu["look"], json({"fixed", "2147483647", "rgb(255, 255, 255)",
                                "1px solid rgb(241, 230, 220)", "10px", "210px", "5px", "500"}));
  EXPECT_EQ(menu["item"],
            json({1, "BUTTON", "svg", "SPAN", MENU_TEXT, "rgb(43, 29, 58)", "flex", "none"}));

  // The pointer on the item lights it; off it, the light goes.
  const auto item = centre(*w, "#pel-menu button");
  // The style is polled because the pointer's move reaches the page some time after the X server
  // has accepted it.
  ASSERT_TRUE(pointer_to(*w, item.first, item.second));
  EXPECT_TRUE(wait_until(
      [&] {
        return value(*w,
                     "getComputedStyle(document.querySelector('#pel-menu "
                     "button')).backgroundColor") == "rgb(251, 244, 236)";
      },
      5s));
  // Moves upwards because this menu sits at the window's bottom edge, where there is no room below
  // it.
  ASSERT_TRUE(pointer_to(*w, item.first, item.second - 40));
  EXPECT_TRUE(wait_until(
      [&] {
        return value(*w,
                     "getComputedStyle(document.querySelector('#pel-menu "
                     "button')).backgroundColor") == "rgba(0, 0, 0, 0)";
      },
      5s));

  // The position measured earlier still holds, since the menu has not moved. The conversation that
  // opens is the one that was right-clicked, not anything under the pointer now.
  input_at(*w, item, "click 1");
  expect_opened(*w, R"({"id":31,"title":"Jorge Ramírez"})", "menu item");
  EXPECT_EQ(value(*w, MENU), nullptr);
}

TEST_F(PopoutTest, ContextMenuGoesOnClickBlurEscapeAndRightClickButNotOnScrolling) {
  auto w = open_still_inbox(INBOX);
  // Another window of the application's process, to take the focus away.
  const std::unique_ptr<GtkWidget, decltype(&gtk_widget_destroy)> thief(
      gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_widget_destroy);
  gtk_window_set_default_size(GTK_WINDOW(thief.get()), 80, 80);
  gtk_window_move(GTK_WINDOW(thief.get()), 1800, 980);
  gtk_widget_show(thief.get());
  struct Case {
    const char* what;
    // Returns nothing, so fatal assertions may be used inside; they leave the lambda and not the
    // test.
    std::function<void()> close;
    bool system_menu;  // whether the page's right-click goes on to the engine's own menu
  };
  const Case cases[] = {
      {"Escape",
       [&] {
         ASSERT_TRUE(focus(*w));
         ASSERT_TRUE(xdotool("key Escape"));
       },
       false},
      {"a click elsewhere", [&] { input_at(*w, centre(*w, "#outside"), "click 1"); }, false},
      {"a right-click outside any conversation",
       [&] { input_at(*w, centre(*w, "#outside"), "click 3"); }, true},
      {"the window losing the focus", [&] { ASSERT_TRUE(focus(thief.get())); }, false},
  };
  for (const auto& c : cases) {
    // The window shown above may hold the focus, and the menu closes when the page loses it, so
    // the page takes the focus back before each round.
    ASSERT_TRUE(focus(*w));
    input_at(*w, centre(*w, "[data-testid=conversation-row-12]"), "click 3");
    ASSERT_TRUE(wait_until([&] { return value(*w, MENU).is_object(); })) << c.what;

    // Wheel turns scroll the page under the menu, which stays.
    const int scrolled = value(*w, "scrollY");
    // X reports a wheel turn downwards as button 5. The target is fixed in the viewport, so the
    // pointer stays over it while the page scrolls.
    input_at(*w, centre(*w, "#outside"), "click 5 click 5");
    // Compared with the offset at the start of the round, as the page is not scrolled back between
    // rounds.
    ASSERT_TRUE(wait_until([&] { return value(*w, "scrollY") > scrolled; }, 5s)) << c.what;
    // Gives a menu that closes late on scrolling the time to do so before it is checked.
    pump_for(200ms);
    EXPECT_TRUE(value(*w, MENU).is_object()) << c.what << ": scrolling closed the menu";

    // Taken after the menu has opened, so the right-click that opened it is not mistaken for the
    // one that closes it.
    const std::size_t before = seen(*w).size();
    c.close();
    EXPECT_TRUE(wait_until([&] { return value(*w, MENU).is_null(); }, 5s)) << c.what;
    if (c.system_menu) {
      ASSERT_TRUE(wait_until([&] { return seen(*w).size() > before; }));
      // This right-click does two things: it closes the open menu and still reaches the page with
      // its default intact.
      EXPECT_EQ(seen(*w)[before], json({"contextmenu", "outside", false}));
    }
  }
  // One check covers all four rounds, because nothing clears the record of calls in between.
  expect_nothing_opened("closing the menu");
}

TEST_F(PopoutTest, RowButtonsOpenByPointerEnterAndSpace) {
  auto w = open_still_inbox(INBOX);
  const char* const BUTTON = "[data-testid=conversation-row-12] [data-pel-row-pop]";
  const json made = value(*w, R"js((() => {
    const row = document.querySelector('[data-testid=conversation-row-12]');
    const b = row.querySelector('[data-pel-row-pop]'), s = getComputedStyle(b);
    return [row.querySelectorAll('[data-pel-row-pop]').length, row.lastElementChild === b,
            b.tagName, b.getAttribute('role'), b.getAttribute('tabindex'),
            b.getAttribute('data-pel-row-pop'), b.title, b.getAttribute('aria-label'),
            b.firstElementChild.tagName.toLowerCase(), b.textContent, b.style.display, s.width, s.height,
            s.color, s.backgroundColor, s.cursor, s.flexGrow + ' ' + s.flexShrink,
            row.querySelectorAll('button.tolvo-star').length];
  })())js");
  EXPECT_EQ(made, json({1, true, "SPAN", "button", "0", "12", "", MENU_TEXT + ": Lucía Fernández",
                        "svg", "", "inline-flex", "30px", "30px", "rgb(154, 143, 163)",
                        "rgba(0, 0, 0, 0)", "pointer", "0 0", 1}));
  EXPECT_EQ(value(*w,
                  "[...document.querySelectorAll('[data-pel-row-pop]')].map("
                  "b => b.getAttribute('data-pel-row-pop'))"),
            json({"12", "15", "23", "31", "9007199254740993"}))
      << "every list row, and only list rows";

  const auto at = centre(*w, BUTTON);
  const std::string colours =
      "(s => [s.color, s.backgroundColor])(getComputedStyle(document.querySelector('" +
      std::string(BUTTON) + "')))";
  ASSERT_TRUE(pointer_to(*w, at.first, at.second));
  EXPECT_TRUE(wait_until(
      [&] {
        return value(*w, colours) == json({"rgb(251, 93, 82)", "rgb(251, 244, 236)"});
      },
      5s))
      << value(*w, colours);
  ASSERT_TRUE(pointer_to(*w, at.first + 200, at.second + 200));
  EXPECT_TRUE(wait_until(
      [&] {
        return value(*w, colours) == json({"rgb(154, 143, 163)", "rgba(0, 0, 0, 0)"});
      },
      5s))
      << value(*w, colours);

  // The name is read when the button is used, not when it was made.
  eval(*w,
       "document.querySelector('[data-testid=conversation-row-12] .tolvo-inbox-contact')"
       ".textContent = ' Lucía F. '");
  input_at(*w, centre(*w, BUTTON), "click 1");
  expect_opened(*w, R"({"id":12,"title":"Lucía F."})", "click");
  EXPECT_EQ(seen(*w), json::array()) << "neither the row nor the page got the click";

  struct Key {
    const char* name;
    bool opens;
  };
  for (const auto& key : {Key{"Return", true}, Key{"space", true}, Key{"a", false}}) {
    ASSERT_TRUE(focus(*w));
    eval(*w, "window.scrollTo(0, 0); document.querySelector('" + std::string(BUTTON) +
                 "').focus(); __seen = []");
    ASSERT_TRUE(xdotool(std::string("key ") + key.name));
    if (key.opens) {
      expect_opened(*w, R"({"id":12,"title":"Lucía F."})", key.name);
      EXPECT_EQ(seen(*w), json::array()) << key.name << " went on to the page";
    } else {
      ASSERT_TRUE(wait_until([&] { return !seen(*w).empty(); }));
      expect_nothing_opened(key.name);
    }
    EXPECT_EQ(value(*w, "scrollY"), 0) << key.name;
  }
  // The space bar on anything else does scroll this page.
  ASSERT_TRUE(focus(*w));
  eval(*w, "document.activeElement.blur()");
  ASSERT_TRUE(xdotool("key space"));
  EXPECT_TRUE(wait_until([&] { return value(*w, "scrollY") > 0; }, 5s));
}

TEST_F(PopoutTest, RowButtonsStayOnePerRowWhileTheServiceReRendersItsList) {
  auto w = open_page("main", INBOX);
  count_renders(*w);
  // Several re-renders, so that buttons piling up or getting lost from one to the next would show.
  ASSERT_TRUE(wait_for_renders(*w, 3));
  // Gathered in a single script, so no re-render can fall between two rows. The third entry is the
  // button's id if the button is the row's last child, and null if it is not or if there is none.
  const json rows = value(*w, R"js([...document.querySelectorAll('.tolvo-inbox-row')].map(row => {
    const ours = row.querySelectorAll('[data-pel-row-pop]');
    return [row.dataset.testid.slice('conversation-row-'.length), ours.length,
            row.lastElementChild === ours[0] ? ours[0].getAttribute('data-pel-row-pop') : null,
            row.querySelectorAll('.tolvo-star').length];
  }))js");
  EXPECT_EQ(rows, json::parse(R"([["12", 1, "12", 1], ["15", 1, "15", 1], ["23", 1, "23", 1],
                                  ["31", 1, "31", 1], ["42", 1, "42", 1], ["57", 1, "57", 1]])"));

  input_at(*w, centre(*w, "[data-pel-row-pop='42']"), "click 1");
  expect_opened(*w, R"({"id":42,"title":"Mariana López"})", "row button");
  EXPECT_EQ(value(*w, "location.href"), INBOX) << "the row's own click happened";
}

// The service may forbid inline style attributes; row buttons made after that still look right.
TEST_F(PopoutTest, RowButtonsKeepTheirLooksUnderAPolicyAgainstInlineStyles) {
  auto w = open_page("main", INBOX);
  count_renders(*w);
  ASSERT_TRUE(wait_for_renders(*w, 1));
  // A policy added this way binds what is styled from then on and leaves existing styles alone.
  // The counter is reset in the same script, so the re-renders awaited next all happen under the
  // policy.
  eval(*w, R"js((() => {
    const policy = document.createElement('meta');
    policy.httpEquiv = 'Content-Security-Policy';
    policy.content = "style-src 'none'";
    document.head.appendChild(policy);
    window.__renders = 0;
  })())js");
  ASSERT_TRUE(wait_for_renders(*w, 2)) << "the list is re-rendered under the policy";
  // Under the policy a style attribute set as text is ignored, so the probe does not become 7px
  // wide. Changes through an element's style property are not covered by it, which leaves a script
  // a way to style its buttons.
  EXPECT_EQ(value(*w, R"js((() => {
    const probe = document.createElement('div');
    probe.setAttribute('style', 'width: 7px');
    document.body.appendChild(probe);
    const width = getComputedStyle(probe).width;
    probe.remove();
    return width === '7px';
  })())js"),
            false)
      << "the policy is in force";
  const json looks = value(*w, R"js([...document.querySelectorAll('[data-pel-row-pop]')]
    .map(b => (s => [s.display, s.width, s.height, s.color, s.cursor])(getComputedStyle(b))))js");
  // Fatal, since an empty list would let the loop below pass without checking anything.
  ASSERT_EQ(looks.size(), 6u) << looks;
  for (const auto& look : looks) {
    // The row is a flex container, so the span's inline-flex computes to flex.
    EXPECT_EQ(look, json({"flex", "30px", "30px", "rgb(154, 143, 163)", "pointer"}));
  }
}

// Each pop-out button says whom it opens a window for, once: in its name, with no title that a
// screen reader would read after it. The tip that shows the same on screen is no title either:
// it shows for the pointer and the keyboard, and goes when the window opens.
TEST_F(PopoutTest, PopOutButtonsSayForWhomOnceAndTheirTipGoesWhenTheWindowOpens) {
  auto w = open_still_inbox(INBOX + "?conversation=31");
  const char* const NAMES =
      R"js([...document.querySelectorAll('[data-pel-row-pop], [data-pel-popout]')]
    .map(b => [b.getAttribute('aria-label'), b.querySelectorAll('[title]').length +
               b.hasAttribute('title')]))js";
  EXPECT_EQ(value(*w, NAMES), json::parse(R"([
    ["Abrir en ventana aparte: Lucía Fernández", 0],
    ["Abrir en ventana aparte: Carlos Méndez", 0],
    ["Abrir en ventana aparte: Ana Torres", 0],
    ["Abrir en ventana aparte: Jorge Ramírez", 0],
    ["Abrir en ventana aparte: Más allá de 2^53", 0],
    ["Abrir en ventana aparte: Jorge Ramírez", 0]])"));
  // The names follow the contacts the service shows, and a row with no contact gets the plain
  // words.
  eval(*w, R"js((() => {
    document.querySelector('[data-testid=conversation-row-31] .tolvo-inbox-contact')
        .textContent = 'Jorge R.';
    document.querySelector('[data-testid=conversation-row-15] .tolvo-inbox-contact').remove();
  })())js");
  EXPECT_TRUE(wait_until(
      [&] {
        return value(*w, NAMES) == json::parse(R"([
      ["Abrir en ventana aparte: Lucía Fernández", 0],
      ["Abrir en ventana aparte", 0],
      ["Abrir en ventana aparte: Ana Torres", 0],
      ["Abrir en ventana aparte: Jorge R.", 0],
      ["Abrir en ventana aparte: Más allá de 2^53", 0],
      ["Abrir en ventana aparte: Jorge R.", 0]])");
      },
      5s))
      << value(*w, NAMES);

  const char* const TIP = R"js((t => t && [t.textContent, t.getAttribute('aria-hidden'),
    getComputedStyle(t).pointerEvents, t.parentNode === document.body])(
    document.getElementById('pel-tooltip')))js";
  // Below its button, inside the window.
  const char* const TIP_PLACE = R"js(((t, b) => [Math.round(t.top - b.bottom), t.left >= 0,
    t.right <= innerWidth])(document.getElementById('pel-tooltip').getBoundingClientRect(),
    document.activeElement === document.body ? null : document.activeElement
        .getBoundingClientRect()))js";
  // The tip shows that text, unread by screen readers, and lets the pointer through.
  const auto shows_tip = [&](const std::string& text) {
    return wait_until([&] { return value(*w, TIP) == json({text, "true", "none", true}); }, 5s);
  };
  ASSERT_TRUE(focus(*w));
  const auto outside = centre(*w, "#outside");
  ASSERT_TRUE(pointer_to(*w, outside.first, outside.second));

  // The keyboard: the tip of the button that has the focus.
  eval(*w, "document.querySelector('[data-testid=conversation-row-12] .tolvo-star').focus()");
  ASSERT_TRUE(xdotool("key Tab"));
  EXPECT_TRUE(shows_tip("Abrir en ventana aparte: Lucía Fernández")) << value(*w, TIP);
  EXPECT_EQ(value(*w, TIP_PLACE), json({6, true, true}));
  eval(*w, "document.activeElement.blur()");
  EXPECT_EQ(value(*w, TIP), nullptr);

  // The pointer: the tip of the button under it, gone with the window that the click opens, and
  // not back while the pointer stays where it was.
  const auto button = centre(*w, "[data-pel-row-pop='23']");
  ASSERT_TRUE(pointer_to(*w, button.first, button.second));
  EXPECT_TRUE(shows_tip("Abrir en ventana aparte: Ana Torres")) << value(*w, TIP);
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(wait_until([] { return !calls().empty(); }));
  EXPECT_EQ(value(*w, TIP), nullptr);
  expect_opened(*w, R"({"id":23,"title":"Ana Torres"})", "row button");
  pump_for(300ms);
  EXPECT_EQ(value(*w, TIP), nullptr);
  ASSERT_TRUE(pointer_to(*w, outside.first, outside.second));

  // The same for the pop-out button of the open conversation.
  const auto tool = centre(*w, "[data-pel-popout]");
  ASSERT_TRUE(pointer_to(*w, tool.first, tool.second));
  EXPECT_TRUE(shows_tip("Abrir en ventana aparte: Jorge R.")) << value(*w, TIP);
  ASSERT_TRUE(xdotool("click 1"));
  expect_opened(*w, R"({"id":31,"title":"Jorge R."})", "pop-out button");
  EXPECT_EQ(value(*w, TIP), nullptr);
}

TEST_F(PopoutTest, PopoutButtonTakesTheConversationFromTheAddressWhenUsed) {
  auto w = open_still_inbox(INBOX + "?conversation=31");
  const char* const BUTTON = "[data-pel-popout]";
  const json made = value(*w, R"js((() => {
    const tools = document.querySelector('.tolvo-inbox-thread-tools');
    const b = tools.querySelector('[data-pel-popout]'), s = getComputedStyle(b);
    return [document.querySelectorAll('[data-pel-popout]').length, tools.lastElementChild === b,
            b.tagName, b.getAttribute('role'), b.getAttribute('tabindex'),
            b.getAttribute('data-pel-popout'), b.className, b.title,
            b.firstElementChild.tagName.toLowerCase(), b.textContent, s.display, s.columnGap];
  })())js");
  EXPECT_EQ(made, json({1, true, "SPAN", "button", "0", "31", "tolvo-tool tolvo-tool-main", "",
                        "svg", "Abrir en ventana", "inline-flex", "6px"}));

  struct Case {
    const char* what;
    std::string address;   // the page's address when the button is used
    std::string selected;  // the row marked as selected then
    std::string input;     // "click 1", or a key for the focused button
    std::string opens;
  };
  const Case cases[] = {
      {"click", INBOX + "?conversation=31", "31", "click 1",
       R"({"id":31,"title":"Jorge Ramírez"})"},
      {"Enter, another conversation in the address", INBOX + "?conversation=57", "23", "Return",
       R"({"id":57,"title":"Ana Torres"})"},
      {"space, no conversation in the address", INBOX, "23", "space",
       R"({"id":31,"title":"Ana Torres"})"},
      {"click, a conversation that is not a number", INBOX + "?conversation=57a", "15", "click 1",
       R"({"id":31,"title":"Carlos Méndez"})"},
      {"click, no selected row", INBOX + "?conversation=12", "", "click 1",
       R"({"id":12,"title":null})"},
  };
  for (const auto& c : cases) {
    eval(*w, "history.replaceState(null, '', " + json(c.address).dump() +
                 "); for (const r of document.querySelectorAll('.tolvo-inbox-row'))"
                 " r.classList.toggle('is-selected', r.dataset.testid === 'conversation-row-" +
                 c.selected + "')");
    if (c.input == "click 1") {
      input_at(*w, centre(*w, BUTTON), c.input);
    } else {
      ASSERT_TRUE(focus(*w));
      eval(*w, std::string("document.querySelector('") + BUTTON + "').focus()");
      ASSERT_TRUE(xdotool("key " + c.input));
    }
    expect_opened(*w, c.opens, c.what);
    EXPECT_EQ(value(*w, "document.querySelectorAll('[data-pel-popout]').length"), 1) << c.what;
  }
}

TEST_F(PopoutTest, PopoutButtonSitsInTheServicesThreadTools) {
  auto w = open_page("main", INBOX + "?conversation=23");
  // The button carries the id 23 from the address, and a class that differs from the one in the
  // still inbox, whose thread tools are marked up differently.
  EXPECT_EQ(value(*w,
                  "(t => [t.lastElementChild.getAttribute('data-pel-popout'),"
                  " t.lastElementChild.className, t.querySelectorAll('[data-pel-popout]').length])"
                  "(document.querySelector('.tolvo-inbox-thread-tools'))"),
            json({"23", "tolvo-tool", 1}));
  input_at(*w, centre(*w, "[data-pel-popout]"), "click 1");
  expect_opened(*w, R"({"id":23,"title":"Ana Torres"})", "pop-out button");
}

TEST_F(PopoutTest, ConversationWindowsGetRowButtonsAndTheMenuButNoPopoutButtonOrTip) {
  auto w = open_page("conv-42", INBOX + "?conversation=23");
  // The kind of window decides what the page is given, so the rest would prove nothing if this
  // were not a conversation window.
  ASSERT_EQ(value(*w, "window.__pelWin"), "conversation");
  // Whatever the main window's pages stored, the tip has not been acknowledged here.
  eval(*w, "localStorage.clear()");
  // Waiting for a re-render after the storage was cleared gives a tip or a pop-out button the
  // occasion to appear before their absence is checked.
  count_renders(*w);
  ASSERT_TRUE(wait_for_renders(*w, 1));
  // The thread tools are counted too: they are present, so the pop-out button is not missing
  // merely for want of a place.
  EXPECT_EQ(value(*w,
                  "[document.querySelectorAll('.tolvo-inbox-row').length,"
                  " document.querySelectorAll('.tolvo-inbox-row > [data-pel-row-pop]').length,"
                  " document.querySelectorAll('.tolvo-inbox-thread-tools').length,"
                  " document.querySelectorAll('[data-pel-popout], #pel-tip').length]"),
            json({6, 6, 1, 0}));

  input_at(*w, centre(*w, "[data-testid=conversation-row-15] .tolvo-inbox-contact"), "click 3");
  ASSERT_TRUE(wait_until([&] { return value(*w, MENU).is_object(); }));
  input_at(*w, centre(*w, "#pel-menu button"), "click 1");
  // Also checks that the command came from this window's label, and closes every window but this
  // one.
  expect_opened(*w, R"({"id":15,"title":"Carlos Méndez"})", "menu in a conversation window");
}

TEST_F(PopoutTest, TheTipShowsUntilAcknowledgedAndComesBackWithClearedStorage) {
  // Null while there is no tip. The last two figures of the look are the gap below the tip and the
  // distance of its centre from the page's centre, so 24 and 0 mean 24px above the bottom edge and
  // centred.
  const std::string TIP = R"js((() => {
    const all = document.querySelectorAll('#pel-tip');
    if (all.length === 0) return null;
    const tip = all[0], [heading, text, ok] = tip.children, r = tip.getBoundingClientRect();
    const icon = text.querySelector('span'), s = getComputedStyle(tip);
    return {
      tips: all.length, inBody: tip.parentNode === document.body, parts: tip.children.length,
      heading: heading.textContent, text: text.textContent, ok: ok.tagName + ' ' + ok.textContent,
      icon: [icon.firstElementChild.tagName.toLowerCase(), getComputedStyle(icon).color],
      look: [s.position, s.zIndex, s.backgroundColor, s.color, s.width,
             Math.round(innerHeight - r.bottom),
             Math.round(r.left + r.width / 2 - document.documentElement.clientWidth / 2)],
    };
  })())js";
  auto w = open_page("main", INBOX);
  // Whether the tip has been acknowledged is kept in the page's storage, so it is emptied and the
  // page loaded again to start from a known state.
  eval(*w, "localStorage.clear()");
  reload(*w);
  const json tip = value(*w, TIP);
  ASSERT_TRUE(tip.is_object());
  EXPECT_EQ(tip, json({{"tips", 1},
                       {"inBody", true},
                       {"parts", 3},
                       {"heading", "Nuevo: cada conversación en su propia ventana"},
                       {"text", TIP_TEXT},
                       {"ok", "BUTTON Entendido"},
                       {"icon", json::array({"svg", "rgb(255, 180, 174)"})},
                       {"look", json::array({"fixed", "2147483646", "rgb(43, 29, 58)",
                                             "rgb(255, 255, 255)", "460px", 24, 0})}}));
  count_renders(*w);
  ASSERT_TRUE(wait_for_renders(*w, 1));
  EXPECT_EQ(value(*w, TIP)["tips"], 1) << "one tip, whatever the service re-renders";

  // Closing the tip has to do three things: remove it, store the mark that keeps it away, and send
  // no command.
  input_at(*w, centre(*w, "#pel-tip button"), "click 1");
  EXPECT_TRUE(wait_until([&] { return value(*w, TIP).is_null(); }, 5s));
  EXPECT_EQ(value(*w, "localStorage.getItem('pelmora-desktop:tip-ventanas')"), "1");
  expect_nothing_opened("Entendido");

  // Row buttons show that the document's first refresh has run, and the tip with it.
  const char* const REFRESHED = "document.querySelectorAll('[data-pel-row-pop]').length";
  reload(*w);
  ASSERT_EQ(value(*w, REFRESHED), 6);
  EXPECT_EQ(value(*w, TIP), nullptr) << "acknowledged for good";

  // Removes the acknowledgement stored above; the loaded page is not expected to react until the
  // reload.
  eval(*w, "localStorage.clear()");
  reload(*w);
  ASSERT_EQ(value(*w, REFRESHED), 6);
  EXPECT_EQ(value(*w, TIP)["tips"], 1) << "cleared storage brings it back";

  // Nor does it show where there is no inbox list to talk about.
  ASSERT_TRUE(w->load(ORIGIN + "/admin").has_value());
  ASSERT_TRUE(wait_until([&] { return ready(*w, ORIGIN + "/admin"); }));
  EXPECT_EQ(value(*w, TIP), nullptr);
}

}  // namespace
}  // namespace pelmora::testing
