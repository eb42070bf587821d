// The page integration script in the real engine: toasts and connectivity notices on every page;
// on the service's own pages also the notification stand-in and the new-message banner.

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/page_script.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string HOST(SERVICE_HOST);
const std::string OFFLINE_TEXT =
    "Sin conexión a internet. Lo que hagas no se guardará hasta que vuelva.";
const std::string ONLINE_TEXT = "Conexión recuperada";

// Texts of the toasts on screen, oldest first: fixed blocks 24px above the bottom edge.
const char* const TOASTS =
    "[...document.querySelectorAll('body > div, html > div')]"
    ".filter(e => e.style.position === 'fixed' && e.style.bottom === '24px')"
    ".map(e => e.textContent)";

// Title, body, buttons and close button of the banner, or null when none shows.
const char* const BANNER = R"js((() => {
  const all = document.querySelectorAll('#pel-banner');
  if (all.length === 0) return null;
  const card = all[0];
  const [title, body, row, close] = card.children;
  return {
    banners: all.length,
    inBody: card.parentNode === document.body,
    parts: card.children.length,
    title: title.textContent,
    body: body.textContent,
    buttons: [...row.children].map(b => b.tagName + ' ' + b.textContent),
    close: close.tagName + ' ' + close.textContent + ' ' + close.getAttribute('aria-label'),
    elements: card.querySelectorAll('*').length,
  };
})())js";

// Recorded by a page's own first script, to tell what the desktop script set up before it.
const char* const AT_PARSE =
    "<script>window.__atParse = {kind: window.__pelWin, desktop: window.__pelmoraDesktop === true, "
    "permission: typeof Notification === 'function' ? Notification.permission : null};</script>";

std::string js_text(const std::string& text) { return json(text).dump(); }

class PageScriptTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Whatever an earlier test did to the network, every test starts with it up.
    ASSERT_EQ(std::system("ip route replace default dev lo"), 0);
  }

  json value(Window& w, const std::string& expression) {
    const std::string raw = eval(w, expression);
    json parsed = json::parse(raw, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << expression << "\n gave: " << raw;
    return parsed;
  }

  bool loaded(Window& w, const std::string& url) {
    return eval(w, "location.href + ' ' + document.readyState") == js_text(url + " complete");
  }

  WindowPtr open_loaded(const std::string& label, const std::string& url) {
    auto w = open(label, url);
    // The view reports the address it is loading at once; wait for the document itself.
    EXPECT_TRUE(wait_until([&] { return loaded(*w, url); })) << url_of(*w);
    return w;
  }

  // A window whose document claims an address that no server needs to answer for.
  WindowPtr open_html(const std::string& label, const std::string& address,
                      const std::string& html) {
    auto w = open(label, "about:blank");
    // The base address is the one the document takes as its own.
    webkit_web_view_load_alternate_html(gtk::GtkShell::web_view(*w), html.c_str(), address.c_str(),
                                        address.c_str());
    EXPECT_TRUE(wait_until([&] { return loaded(*w, address); })) << url_of(*w);
    return w;
  }

  json toasts(Window& w) { return value(w, TOASTS); }

  void fire(Window& w, const std::string& event) {
    eval(w, "window.dispatchEvent(new Event('" + event + "'))");
  }

  void close_all() {
    for (const auto& window : shell_->windows()) (void)window->close();
    wait_until([] { return shell_->windows().empty(); }, 5s);
  }
};

TEST_F(PageScriptTest, ToastsShowTheirTextAndLeaveOnlyWhenTimed) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  EXPECT_EQ(value(*w,
                  "[__pelmoraToast('se queda', 0) === document.body.lastElementChild,"
                  " __pelmoraToast('sin tiempo') === document.body.lastElementChild,"
                  " __pelmoraToast('se va', 3000) === document.body.lastElementChild]"),
            json({true, true, true}));

  // Centred on the window, 24px above its bottom edge, above everything, clicks passing through.
  const json placed = value(*w, R"js((() => {
    const t = document.body.lastElementChild, r = t.getBoundingClientRect(), s = getComputedStyle(t);
    return [Math.round(r.left + r.width / 2 - document.documentElement.clientWidth / 2),
            Math.round(innerHeight - r.bottom), s.position, s.zIndex, s.pointerEvents,
            s.backgroundColor, s.color, s.fontSize, s.fontWeight];
  })())js");
  EXPECT_EQ(placed, json({0, 24, "fixed", "2147483647", "none", "rgb(43, 29, 58)",
                          "rgb(255, 255, 255)", "14px", "500"}));
  EXPECT_EQ(value(*w,
                  "document.elementFromPoint(innerWidth / 2, innerHeight - 30) !== "
                  "document.body.lastElementChild"),
            true)
      << "the page under the toast takes the pointer";

  pump_for(1s);
  EXPECT_EQ(toasts(*w), json({"se queda", "sin tiempo", "se va"}));
  EXPECT_TRUE(wait_until([&] { return toasts(*w).size() == 2; }, 5s)) << toasts(*w);
  pump_for(500ms);
  EXPECT_EQ(toasts(*w), json({"se queda", "sin tiempo"}));

  // Before the parser has made a body, the toast goes to the root element.
  EXPECT_EQ(value(*w,
                  "document.body.remove(); __pelmoraToast('sin cuerpo', 0).parentNode === "
                  "document.documentElement"),
            true);
  EXPECT_EQ(toasts(*w), json({"sin cuerpo"}));
}

TEST_F(PageScriptTest, TextsFromOutsideNeverBecomeMarkup) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  const std::string hostile[] = {
      "<img src=x onerror=\"window.__ran = 'img'\">",
      "<script>window.__ran = 'script'</script>",
      "<b>negrita</b> &amp; <svg onload=\"window.__ran = 'svg'\"></svg>",
      "</div><div id=\"pel-banner\">",
  };
  for (const auto& text : hostile) {
    const json toast = value(*w, "(t => [t.textContent, t.childElementCount])(__pelmoraToast(" +
                                     js_text(text) + ", 0))");
    EXPECT_EQ(toast, json({text, 0}));
    eval(*w, "__pelmoraBanner(7, " + js_text(text) + ", " + js_text(text) + ")");
    const json banner = value(*w, BANNER);
    EXPECT_EQ(banner["banners"], 1) << text;
    EXPECT_EQ(banner["title"], "Nuevo mensaje de " + text);
    EXPECT_EQ(banner["body"], text);
    EXPECT_EQ(banner["elements"], 5) << "title, body, row, button and close only: " << text;
  }
  pump_for(300ms);
  EXPECT_EQ(value(*w, "typeof window.__ran"), "undefined");
  EXPECT_EQ(value(*w, "document.body.querySelectorAll('img, script, svg, b').length"), 0);
}

TEST_F(PageScriptTest, OfflineIsAnnouncedOnceAndRecoveryForTwoAndAHalfSeconds) {
  auto w = open_loaded("conv-3", ORIGIN + "/admin");
  fire(*w, "offline");
  fire(*w, "offline");
  EXPECT_EQ(toasts(*w), json({OFFLINE_TEXT}));
  fire(*w, "online");
  EXPECT_EQ(toasts(*w), json({ONLINE_TEXT})) << "the offline notice goes when the network returns";
  pump_for(1s);
  EXPECT_EQ(toasts(*w), json({ONLINE_TEXT}));
  EXPECT_TRUE(wait_until([&] { return toasts(*w).empty(); }, 4s)) << toasts(*w);

  // The notice is forgotten once gone: the next loss is announced again, and a notice the page
  // itself wiped away no longer counts as showing.
  fire(*w, "offline");
  EXPECT_EQ(toasts(*w), json({OFFLINE_TEXT}));
  eval(*w, "document.body.replaceChildren()");
  fire(*w, "offline");
  EXPECT_EQ(toasts(*w), json({OFFLINE_TEXT}));
}

TEST_F(PageScriptTest, RecoveryIsAnnouncedEvenWithoutAnEarlierLoss) {
  auto w = open_loaded("main", ORIGIN + "/admin/links");
  fire(*w, "online");
  EXPECT_EQ(toasts(*w), json({ONLINE_TEXT}));
  EXPECT_TRUE(wait_until([&] { return toasts(*w).empty(); }, 5s));
}

TEST_F(PageScriptTest, TheEnginesOwnNetworkEventsReachTheNotices) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  // The sandbox's default route is the whole "network": without it the engine is offline.
  ASSERT_EQ(std::system("ip route del default"), 0);
  const bool announced = wait_until([&] { return toasts(*w) == json({OFFLINE_TEXT}); }, 20s);
  ASSERT_EQ(std::system("ip route add default dev lo"), 0);
  ASSERT_TRUE(announced) << toasts(*w);
  EXPECT_TRUE(wait_until([&] { return toasts(*w) == json({ONLINE_TEXT}); }, 20s)) << toasts(*w);
}

TEST_F(PageScriptTest, BannerShowsNameTextAndItsTwoButtons) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  EXPECT_EQ(value(*w, BANNER), nullptr);
  eval(*w, "__pelmoraBanner(42, 'Ana López', 'Hola, ¿sigue abierta la vacante?')");
  EXPECT_EQ(value(*w, BANNER), json::parse(R"({
    "banners": 1, "inBody": true, "parts": 4,
    "title": "Nuevo mensaje de Ana López",
    "body": "Hola, ¿sigue abierta la vacante?",
    "buttons": ["BUTTON Abrir conversación"],
    "close": "BUTTON × Cerrar",
    "elements": 5})"));

  // Top right corner of the window, over the page, with the close button in its own corner.
  const json placed = value(*w, R"js((() => {
    const card = document.getElementById('pel-banner'), r = card.getBoundingClientRect();
    const x = card.lastElementChild.getBoundingClientRect();
    return [Math.round(r.top), Math.round(document.documentElement.clientWidth - r.right),
            getComputedStyle(card).width, getComputedStyle(card).zIndex,
            Math.round(x.top - r.top - 1), Math.round(r.right - 1 - x.right),
            getComputedStyle(card.children[1]).webkitLineClamp];
  })())js");
  EXPECT_EQ(placed, json({16, 16, "340px", "2147483647", 8, 10, "2"}));

  // Missing text leaves the body empty, and closing removes the card without calling anything.
  eval(*w, "__pelmoraBanner(43, 'Beto')");
  EXPECT_EQ(value(*w, BANNER)["body"], "");
  eval(*w, "document.getElementById('pel-banner').lastElementChild.click()");
  EXPECT_EQ(value(*w, BANNER), nullptr);
  pump_for(300ms);
  EXPECT_TRUE(calls().empty());
}

TEST_F(PageScriptTest, BannerButtonOpensTheConversationAndLeaves) {
  struct Case {
    std::string call_args;  // id, name as the native call passes them
    std::string sent;       // what reaches the core
    std::string window;     // the window it opens
  };
  const Case cases[] = {
      {"42, 'Ana'", R"({"id":42,"title":"Ana"})", "conv-42"},
      {"'17', ''", R"({"id":17,"title":null})", "conv-17"},
      {"9, undefined", R"({"id":9,"title":null})", "conv-9"},
      {"5, '<i>Eva</i>'", R"({"id":5,"title":"<i>Eva</i>"})", "conv-5"},
      // As native code passes ids: their digits, whole however large.
      {"'9007199254740993', 'Ana'", R"({"id":9007199254740993,"title":"Ana"})",
       "conv-9007199254740993"},
      {"'18446744073709551615', 'Ana'", R"({"id":18446744073709551615,"title":"Ana"})",
       "conv-18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto w = open_loaded("main", ORIGIN + "/admin");
    eval(*w, "__pelmoraBanner(" + c.call_args + ", 'texto')");
    eval(*w, "document.querySelector('#pel-banner button').click()");
    EXPECT_EQ(value(*w, BANNER), nullptr) << c.call_args;
    ASSERT_TRUE(wait_until([&] { return !calls().empty(); })) << c.call_args;
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].label, "main");
    EXPECT_EQ(calls()[0].command, "open_conversation");
    EXPECT_EQ(calls()[0].args_json, c.sent);
    EXPECT_TRUE(calls()[0].resolved) << calls()[0].answer;
    EXPECT_TRUE(wait_until([&] { return shell_->window(c.window) != nullptr; })) << c.window;
    close_all();
    calls().clear();
  }
}

TEST_F(PageScriptTest, ASecondBannerReplacesTheFirstWhoseTimerThenSparesIt) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  // The page's timers are caught while the banners are made, so their 15 s can be run at will.
  const json delays = value(*w, R"js((() => {
    const real = window.setTimeout;
    window.__timers = [];
    window.setTimeout = (fn, ms) => { __timers.push({fn, ms}); return 0; };
    try {
      __pelmoraBanner(1, 'Ana', 'uno');
      __pelmoraBanner(2, 'Beto', 'dos');
    } finally {
      window.setTimeout = real;
    }
    return __timers.map(t => t.ms);
  })())js");
  EXPECT_EQ(delays, json({15000, 15000}));
  EXPECT_EQ(value(*w, BANNER)["banners"], 1);
  EXPECT_EQ(value(*w, BANNER)["title"], "Nuevo mensaje de Beto");
  eval(*w, "__timers[0].fn()");
  EXPECT_EQ(value(*w, BANNER)["title"], "Nuevo mensaje de Beto");
  eval(*w, "__timers[1].fn(); __timers[1].fn()");
  EXPECT_EQ(value(*w, BANNER), nullptr);
}

// Screen readers hear every notice: the banner at once, as an alert; toasts and the connection
// notices when they are free, as status messages.
TEST_F(PageScriptTest, NoticesAreReadOutAlertsAtOnceTheRestPolitely) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  eval(*w, "__pelmoraToast('Listo: informe.pdf se guardó en Descargas', 4000)");
  fire(*w, "offline");
  eval(*w, "__pelmoraBanner(42, 'Ana López', 'Hola')");
  fire(*w, "online");
  const json notices = value(*w, R"js([...document.body.children]
    .filter(e => e.style.position === 'fixed')
    .map(e => [e.id || e.textContent, e.getAttribute('role'), e.getAttribute('aria-live')]))js");
  EXPECT_EQ(notices, json::parse(R"([
    ["Listo: informe.pdf se guardó en Descargas", "status", null],
    ["pel-banner", "alert", null],
    ["Conexión recuperada", "status", null]])"))
      << "the offline notice went with the network's return";
  fire(*w, "offline");
  EXPECT_EQ(value(*w, "document.body.lastElementChild.getAttribute('role')"), "status");
  // What the banner's buttons are called, for whoever cannot see them.
  EXPECT_EQ(value(*w, R"js([...document.querySelectorAll('#pel-banner button')].map(
    b => b.getAttribute('aria-label') || b.textContent))js"),
            json({"Abrir conversación", "Cerrar"}));
}

// The banner's 15 seconds stand still while the pointer or the keyboard focus is in it, and go
// on from where they stopped once neither is. The page's clock and timers are the test's own.
TEST_F(PageScriptTest, TheBannersTimeStandsStillWhileThePointerOrTheFocusIsInIt) {
  auto w = open_html("main", ORIGIN + "/admin",
                     "<!DOCTYPE html><html><body style='margin:0;height:900px'>"
                     "<button id='fuera' style='position:fixed;left:20px;bottom:20px'>Fuera"
                     "</button></body></html>");
  ASSERT_TRUE(focus(*w));
  eval(*w, R"js((() => {
    window.__now = 1000;
    Date.now = () => __now;
    window.__timers = [];
    window.setTimeout = (fn, ms) => __timers.push({fn, ms, live: true});
    window.clearTimeout = id => { if (__timers[id - 1]) __timers[id - 1].live = false; };
    __pelmoraBanner(1, 'Ana', 'uno');
  })())js");
  // The timers still to run: how long each was set for.
  const auto live = [&] { return value(*w, "__timers.filter(t => t.live).map(t => t.ms)"); };
  ASSERT_EQ(live(), json({15000}));
  const json card = value(*w, R"js((r => [r.left + r.width / 2, r.top + r.height / 2])(
    document.getElementById('pel-banner').getBoundingClientRect()))js");
  const json away = value(*w, R"js((r => [r.left + r.width / 2, r.top + r.height / 2])(
    document.getElementById('fuera').getBoundingClientRect()))js");

  eval(*w, "__now = 6000");
  ASSERT_TRUE(pointer_to(*w, card[0].get<double>(), card[1].get<double>()));
  EXPECT_TRUE(wait_until([&] { return live() == json::array(); }, 5s)) << live();
  eval(*w, "__now = 50000");
  ASSERT_TRUE(pointer_to(*w, away[0].get<double>(), away[1].get<double>()));
  EXPECT_TRUE(wait_until([&] { return live() == json({10000}); }, 5s)) << live();

  // The keyboard in the card holds it too, however long, and the pointer leaving then does not
  // let it go.
  eval(*w, "__now = 54000; document.querySelector('#pel-banner button').focus()");
  EXPECT_EQ(live(), json::array());
  eval(*w, "__now = 60000");
  ASSERT_TRUE(pointer_to(*w, card[0].get<double>(), card[1].get<double>()));
  pump_for(200ms);
  ASSERT_TRUE(pointer_to(*w, away[0].get<double>(), away[1].get<double>()));
  pump_for(200ms);
  EXPECT_EQ(live(), json::array()) << "the focus is still in it";
  eval(*w, "document.querySelectorAll('#pel-banner button')[1].focus()");
  EXPECT_EQ(live(), json::array()) << "from one of its buttons to the other";
  eval(*w, "__now = 90000; document.getElementById('fuera').focus()");
  EXPECT_EQ(live(), json({6000}));
  eval(*w, "__timers.filter(t => t.live).forEach(t => t.fn())");
  EXPECT_EQ(value(*w, BANNER), nullptr);
}

TEST_F(PageScriptTest, BannerShowsAtMostTwoLinesOfText) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  struct Case {
    std::string text;
    int lines;
    bool clipped;
  };
  const auto words = [](int n) {
    std::string text = "palabra";
    for (int i = 1; i < n; ++i) text += " palabra";
    return text;
  };
  const Case cases[] = {{words(1), 1, false}, {words(8), 2, false}, {words(120), 2, true}};
  for (const auto& c : cases) {
    eval(*w, "__pelmoraBanner(3, 'Ana', " + js_text(c.text) + ")");
    const json shown = value(*w, R"js((b => {
      const line = parseFloat(getComputedStyle(b).lineHeight);
      return [Math.round(b.clientHeight / line), b.scrollHeight > b.clientHeight + 1];
    })(document.getElementById('pel-banner').children[1]))js");
    EXPECT_EQ(shown, json({c.lines, c.clipped})) << c.text.size() << " characters";
  }
}

TEST_F(PageScriptTest, NotificationsAreAlwaysAllowedAndShowNothing) {
  for (const char* label : {"main", "conv-8"}) {
    auto w = open_loaded(label, ORIGIN + "/admin/conversations");
    EXPECT_EQ(value(*w, "Notification.permission"), "granted") << label;
    EXPECT_EQ(value(*w,
                    "(d => [d.configurable, d.writable])("
                    "Object.getOwnPropertyDescriptor(window, 'Notification'))"),
              json({true, true}));
    EXPECT_EQ(eval_async(*w, "return await Notification.requestPermission();"), "\"granted\"");
    eval(*w, "window.__answered = 0; Notification.requestPermission(() => __answered++)");
    const json made = value(*w, R"js((() => {
      const before = document.querySelectorAll('*').length;
      const n = new Notification('Nuevo mensaje', {body: 'Hola'});
      return [n instanceof Notification, Object.keys(n).length,
              document.querySelectorAll('*').length - before];
    })())js");
    EXPECT_EQ(made, json({true, 0, 0}));
    pump_for(300ms);
    EXPECT_EQ(value(*w, "__answered"), 0) << "the old callback form is never answered";
    (void)w->close();
    wait_until([&] { return !shell_->window(label); });
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PageScriptTest, WithoutAWorkingBridgeCommandsFailQuietly) {
  // Frames receive neither the script nor the bridge, so a fresh same-site frame is a service page
  // where the script can be run by hand after setting up whatever bridge a case needs.
  auto w = open_loaded("main", ORIGIN + "/admin");
  struct Case {
    const char* name;
    std::string setup;
    bool replaced;  // whether the notification API is the script's
  };
  const Case cases[] = {
      {"no bridge", "", false},
      {"a bridge that throws at once",
       "window.__DESKTOP_BRIDGE__ = {invoke() { throw new Error('roto'); }};", true},
      {"an API that cannot be replaced",
       "window.__DESKTOP_BRIDGE__ = {invoke: () => Promise.reject('no')};"
       "Object.defineProperty(window, 'Notification', {value: window.Notification,"
       " writable: false, configurable: false});",
       false},
  };
  eval(*w, R"js(window.__inFrame = async (url, setup, script) => {
    const f = document.createElement('iframe');
    f.src = url;
    const loaded = new Promise(resolve => f.onload = resolve);
    document.body.append(f);
    await loaded;
    const g = f.contentWindow;
    g.eval("window.__trouble = 0; window.__native = window.Notification;" +
           "addEventListener('error', () => __trouble++);" +
           "addEventListener('unhandledrejection', () => __trouble++);");
    g.eval(setup);
    g.eval(script);
    const shown = [typeof g.__pelmoraBanner, g.Notification !== g.__native];
    g.__pelmoraBanner(4, 'Ana', 'hola');
    g.document.querySelector('#pel-banner button').click();
    await new Promise(resolve => setTimeout(resolve, 300));
    return shown.concat([g.document.getElementById('pel-banner'), g.__trouble]);
  })js");
  const std::string script = js_text(std::string(PAGE_SCRIPT));
  int n = 0;
  for (const auto& c : cases) {
    const std::string frame_url = ORIGIN + "/test/probe-frame?" + std::to_string(++n);
    const std::string outcome = eval_async(*w, "return await __inFrame(" + js_text(frame_url) +
                                                   ", " + js_text(c.setup) + ", " + script + ");");
    EXPECT_EQ(json::parse(outcome, nullptr, false), json({"function", c.replaced, nullptr, 0}))
        << c.name << ": " << outcome;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PageScriptTest, OnlyTheServiceHostGetsTheBannerAndNotifications) {
  struct Case {
    std::string address;
    bool service;
  };
  const Case cases[] = {
      {"http://" + HOST + "/", true},        // the scheme is not looked at
      {"https://" + HOST + ":8443/", true},  // nor the port
      {"https://sub." + HOST + "/", false},  // a subdomain is another site
      {"https://" + HOST + ".example.org/", false},
      {"https://example.org/", false},
  };
  const std::string html = "<!DOCTYPE html><html><head>" + std::string(AT_PARSE) +
                           "</head><body><p>Prueba</p></body></html>";
  for (const auto& c : cases) {
    auto w = open_html("main", c.address, html);
    const json at_parse = value(*w, "window.__atParse");
    EXPECT_EQ(at_parse["kind"], "main") << c.address;
    EXPECT_EQ(at_parse["desktop"], true) << c.address;
    EXPECT_EQ(at_parse["permission"] == "granted", c.service) << c.address;
    EXPECT_EQ(value(*w, "typeof __pelmoraBanner"), c.service ? "function" : "undefined")
        << c.address;

    fire(*w, "offline");
    EXPECT_EQ(toasts(*w), json({OFFLINE_TEXT})) << c.address;
    fire(*w, "online");
    EXPECT_EQ(toasts(*w), json({ONLINE_TEXT})) << c.address;
    close_all();
  }
}

TEST_F(PageScriptTest, ARefusedCommandIsDroppedQuietly) {
  // Counted as a service page by the script, while the command grant refuses its calls.
  auto w = open_html("main", "http://" + HOST + "/", "<!DOCTYPE html><body><p>Prueba</p></body>");
  eval(*w,
       "window.__unhandled = 0; addEventListener('unhandledrejection', () => __unhandled++);"
       "__pelmoraBanner(11, 'Ana', 'hola');"
       "document.querySelector('#pel-banner button').click()");
  ASSERT_TRUE(wait_until([&] { return !calls().empty(); }));
  EXPECT_EQ(calls()[0].command, "open_conversation");
  EXPECT_FALSE(calls()[0].resolved);
  pump_for(300ms);
  // The engine reports a rejection left unhandled only once the page runs something again.
  eval_async(*w, "await new Promise(resolve => setTimeout(resolve, 300));");
  EXPECT_EQ(value(*w, "[__unhandled, document.getElementById('pel-banner')]"), json({0, nullptr}));
  EXPECT_EQ(toasts(*w), json::array()) << "the page shows nothing";
}

TEST_F(PageScriptTest, TheStartPageGetsNoticesOnly) {
  stand_in_->set_state(R"({"mode": "down"})");  // keeps the start page from moving on
  auto w = open("main", start_page_url());
  ASSERT_TRUE(wait_until([&] {
    return eval(*w, "location.protocol + ' ' + document.readyState") ==
           js_text(std::string(LOCAL_SCHEME) + ": complete");
  }));
  EXPECT_EQ(value(*w,
                  "[typeof __DESKTOP_BRIDGE__, typeof __pelmoraToast, typeof __pelmoraBanner,"
                  " /\\[native code\\]/.test(String(window.Notification))]"),
            json({"object", "function", "undefined", true}));
  // Its content-security policy leaves the toast its looks.
  eval(*w, "__pelmoraToast('aviso', 0)");
  EXPECT_EQ(value(*w,
                  "(s => [s.position, s.backgroundColor])"
                  "(getComputedStyle(document.body.lastElementChild))"),
            json({"fixed", "rgb(43, 29, 58)"}));
}

TEST_F(PageScriptTest, RunningTheScriptAgainAddsNothing) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  EXPECT_EQ(value(*w,
                  "window.__before = [__pelmoraToast, __pelmoraBanner, Notification];"
                  " __pelmoraDesktop"),
            true);
  eval(*w, std::string(PAGE_SCRIPT));
  EXPECT_EQ(value(*w,
                  "[__pelmoraToast, __pelmoraBanner, Notification]"
                  ".every((f, i) => f === __before[i])"),
            true);
  fire(*w, "offline");
  EXPECT_EQ(toasts(*w), json({OFFLINE_TEXT}));
  fire(*w, "online");
  EXPECT_EQ(toasts(*w), json({ONLINE_TEXT}));
}

}  // namespace
}  // namespace pelmora::testing
