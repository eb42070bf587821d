// Powerful features that pages ask the engine for, in the real engine: an application window
// and a pop-up that its page opened refuse every one, and a page that asks beforehand
// (navigator.permissions.query) is told it would be refused.
//
// Two kinds the engine never asks about as the application sets it up, so nothing here can
// show them refused: storage access (document.requestStorageAccess from another site's frame
// is granted by the engine itself, without a request, while its tracking prevention is off, as
// the application leaves it), and the systems and plug-ins of encrypted media (off). Nor does it
// ask about the devices' names: enumerateDevices goes by the camera's and the microphone's
// states, checked below.

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using json = nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);

struct Ask {
  const char* what;
  // The body of an async function that asks and tells what the page saw.
  const char* body;
  const char* seen;  // what a page that is refused sees
  // Asked from a click on the page, as some features are only given to the person's own act.
  bool click = false;
};

// Each feature in turn, in one document, and then what the page would get. Asked before any
// request, the engine itself says "prompt" where the answer is "denied" (all but keeping the
// screen on), so that a page cannot tell a refusal without asking first.
const Ask ASKS[] = {
    {"location",
     "return await new Promise(resolve => navigator.geolocation.getCurrentPosition("
     "() => resolve('granted'), e => resolve(e.code === e.PERMISSION_DENIED ? 'refused' : "
     "'error ' + e.code)));",
     "refused"},
    {"notifications", "return await Notification.requestPermission();", "denied"},
    {"microphone",
     "try { await navigator.mediaDevices.getUserMedia({audio: true}); return 'granted'; }"
     "catch (e) { return e.name; }",
     "NotAllowedError"},
    {"camera",
     "try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; }"
     "catch (e) { return e.name; }",
     "NotAllowedError"},
    {"camera and microphone",
     "try { await navigator.mediaDevices.getUserMedia({audio: true, video: true}); "
     "return 'granted'; } catch (e) { return e.name; }",
     "NotAllowedError"},
    {"the screen",
     "try { await navigator.mediaDevices.getDisplayMedia({video: true}); return 'granted'; }"
     "catch (e) { return e.name; }",
     "NotAllowedError"},
    {"the devices' names",
     "const devices = await navigator.mediaDevices.enumerateDevices();"
     "return devices.length > 0 && devices.every(d => d.label === '' && d.deviceId === '') ? "
     "'hidden' : JSON.stringify(devices);",
     "hidden"},
    {"the clipboard's contents",
     "try { return 'read ' + await navigator.clipboard.readText(); } catch (e) { return e.name; }",
     "NotAllowedError"},
    {"keeping the screen on",
     "try { await navigator.wakeLock.request('screen'); return 'granted'; }"
     "catch (e) { return e.name; }",
     "NotAllowedError"},
    {"the pointer",
     "return await new Promise(resolve => {"
     "  document.addEventListener('pointerlockchange', () => "
     "    resolve(document.pointerLockElement ? 'locked' : 'unlocked'), {once: true});"
     "  document.addEventListener('pointerlockerror', () => resolve('refused'), {once: true});"
     "  const asked = document.body.requestPointerLock();"
     "  if (asked && asked.catch) asked.catch(() => resolve('refused'));"
     "});",
     "refused", true},
    {"the states, asked afterwards",
     "const names = ['geolocation', 'notifications', 'camera', 'microphone', "
     "'screen-wake-lock'];"
     "return (await Promise.all(names.map(name => navigator.permissions.query({name}))))"
     ".map((status, i) => names[i] + ' ' + status.state).join(', ');",
     "geolocation denied, notifications denied, camera denied, microphone denied, "
     "screen-wake-lock denied"},
};

class PermissionsTest : public EngineTest {
 protected:
  void TearDown() override {
    if (settings_) webkit_settings_set_enable_mock_capture_devices(settings_, FALSE);
    EngineTest::TearDown();
  }

  // An application window as the factory makes it, without the page script: on the service's
  // pages that script answers Notification itself (always granted, since the application's
  // own notifications need no permission), and the engine would never be asked.
  WindowPtr open_window(const std::string& address) {
    WindowSpec params = window_spec(*shell_, "main", address, "Prueba", 1360, 880).value();
    params.init_script.clear();
    auto made = shell_->create_window(params);
    if (!made) return nullptr;
    // The engine's stand-in cameras and microphones: without devices it refuses to capture
    // before asking anyone. The settings are every window's.
    settings_ = webkit_web_view_get_settings(gtk::GtkShell::web_view(**made));
    webkit_settings_set_enable_mock_capture_devices(settings_, TRUE);
    return *made;
  }

  bool loaded(WebKitWebView* view, const std::string& address) {
    return eval(view, "location.href + ' ' + document.readyState") ==
           json(address + " complete").dump();
  }

  // The pop-up's web view, once there is one: the only web view of the test process that is
  // no application window's.
  WebKitWebView* pop_up_view() {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* child = view_widget(GTK_WIDGET(item->data));
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
      const auto windows = shell_->windows();
      if (std::ranges::none_of(windows, [&](const WindowPtr& w) {
            return GTK_WIDGET(gtk::GtkShell::web_view(*w)) == child;
          })) {
        found = WEBKIT_WEB_VIEW(child);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // What the page in view saw for each ask, by its name.
  json asked(WebKitWebView* view) {
    // The clipboard holds another program's text, which a page may only read when allowed.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "de otro programa", -1);
    json seen = json::object();
    for (const Ask& ask : ASKS) {
      std::string answer;
      if (ask.click) {
        // A button over the page's corner asks when clicked, and keeps what the page saw.
        eval(view, std::string("window.__seen = new Promise(resolve => {"
                               "  const b = document.createElement('button');"
                               "  b.textContent = 'Pedir';"
                               "  b.style = 'position:fixed;left:0;top:0;width:300px;height:150px;"
                               "z-index:2147483647';"
                               "  b.onclick = () => { b.remove(); resolve((async () => {") +
                       ask.body + "})()); };  document.body.append(b);}); true");
        EXPECT_TRUE(focus(gtk_widget_get_toplevel(GTK_WIDGET(view)))) << ask.what;
        EXPECT_TRUE(pointer_to(view, 150, 75) && xdotool("click 1")) << ask.what;
        answer = eval_async(view, "return await window.__seen;");
      } else {
        answer = eval_async(view, ask.body);
      }
      const json parsed = json::parse(answer, nullptr, false);
      seen[ask.what] = parsed.is_discarded() ? json(answer) : parsed;
    }
    // A pointer the page kept would follow it into the next test.
    eval(view, "document.exitPointerLock(); true");
    return seen;
  }

  static json refused() {
    json seen = json::object();
    for (const Ask& ask : ASKS) seen[ask.what] = ask.seen;
    return seen;
  }

  WebKitSettings* settings_ = nullptr;
};

TEST_F(PermissionsTest, AnApplicationWindowAndItsPopUpRefuseEveryFeature) {
  const std::string page = ORIGIN + "/test/probe";
  auto w = open_window(page);
  ASSERT_TRUE(w);
  WebKitWebView* view = gtk::GtkShell::web_view(*w);
  ASSERT_TRUE(wait_until([&] { return loaded(view, page); }));
  EXPECT_EQ(asked(view), refused()) << "in the application window";

  ASSERT_EQ(eval(view, "!!window.open(" + json(page).dump() + ", '', 'width=700,height=500')"),
            "true");
  WebKitWebView* pop_up = nullptr;
  ASSERT_TRUE(wait_until([&] { return (pop_up = pop_up_view()) && loaded(pop_up, page); }));
  EXPECT_EQ(eval(pop_up, "typeof window.__DESKTOP_BRIDGE__"), "\"undefined\"")
      << "a pop-up as pages open them";
  EXPECT_EQ(asked(pop_up), refused()) << "in a pop-up";
  eval(pop_up, "window.close()");
}

}  // namespace
}  // namespace pelmora::testing
