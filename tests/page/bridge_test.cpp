// The page bridge in the real engine: which calls reach the core, with which window and page, and
// which never do.

#include <algorithm>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string ORIGIN(SERVICE_ORIGIN);

// Calls the bridge from the page and tells how the promise settled.
std::string invoke_js(const std::string& target, const std::string& command,
                      const std::string& args) {
  return "try { const v = await " + target + ".__DESKTOP_BRIDGE__.invoke('" + command + "', " +
         args +
         "); return 'resolved ' + JSON.stringify(v); } catch (e) { return 'rejected ' + "
         "(typeof e) + ' ' + String(e).replaceAll('\"', \"'\"); }";
}

class BridgeTest : public EngineTest {
 protected:
  WindowPtr open_loaded(const std::string& label, const std::string& url) {
    auto w = open(label, url);
    // The view reports the address it is loading at once; wait for the document itself.
    EXPECT_TRUE(wait_until([&] {
      return eval(*w, "location.href + ' ' + document.readyState") == "\"" + url + " complete\"";
    })) << url_of(*w);
    return w;
  }
};

TEST_F(BridgeTest, IsThereBeforeThePagesScriptsAndCannotBeReplaced) {
  auto w = open_loaded("main", ORIGIN + "/test/probe");
  EXPECT_EQ(eval(*w, "window.__seenAtParse.bridge"), "\"object\"");
  eval(*w, "try { window.__DESKTOP_BRIDGE__ = {invoke() { return 'fake'; }}; } catch (e) {}");
  EXPECT_EQ(eval(*w, "typeof window.__DESKTOP_BRIDGE__.invoke('x', {}).then"), "\"function\"");
  EXPECT_EQ(eval(*w, "typeof document.getElementById('same').contentWindow.__DESKTOP_BRIDGE__"),
            "\"undefined\"")
      << "frames never get the bridge";
}

TEST_F(BridgeTest, ServicePageCallsReachTheCoreWithTheirWindowAndAddress) {
  auto main = open_loaded("main", ORIGIN + "/admin");
  EXPECT_EQ(eval_async(*main, invoke_js("window", "set_unread", "{count: 3}")),
            "\"resolved null\"");
  auto conv = open_loaded("conv-42", ORIGIN + "/admin/conversations?filter=todas");
  EXPECT_EQ(
      eval_async(*conv, invoke_js("window", "notify_message", "{id: 12, name: 'Ana', text: ''}")),
      "\"resolved null\"");

  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].label, "main");
  EXPECT_EQ(calls()[0].page_url, ORIGIN + "/admin");
  EXPECT_EQ(calls()[0].command, "set_unread");
  EXPECT_EQ(calls()[0].args_json, R"({"count":3})");
  EXPECT_EQ(calls()[1].label, "conv-42");
  EXPECT_EQ(calls()[1].page_url, ORIGIN + "/admin/conversations?filter=todas");
  EXPECT_TRUE(calls()[1].resolved);
}

TEST_F(BridgeTest, RefusalsRejectWithATextNamingArgumentAndCommand) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  struct Case {
    std::string command;
    std::string args;
    std::string named;  // what the rejection text must mention
  };
  const Case cases[] = {
      {"set_unread", "{count: -3}", "'count' de set_unread"},
      {"set_unread", "{count: 2.5}", "'count' de set_unread"},
      {"set_unread", "{count: 4294967296}", "'count' de set_unread"},
      {"set_unread", "{count: '7'}", "'count' de set_unread"},
      {"notify_message", "{id: NaN, name: 'a', text: 'b'}", "'id' de notify_message"},
      {"notify_message", "{id: 1, name: 'a'}", "'text' de notify_message"},
      {"open_conversation", "{id: 7, title: 5}", "'title' de open_conversation"},
      {"set_unread", "'count'", "'count' de set_unread"},
      {"set_unread", "undefined", "'count' de set_unread"},
      {"Set_unread", "{count: 1}", "Set_unread"},
      {"quit", "{}", "quit"},
  };
  for (const auto& c : cases) {
    const std::string outcome = eval_async(*w, invoke_js("window", c.command, c.args));
    EXPECT_EQ(outcome.rfind("\"rejected string ", 0), 0u)
        << c.command << " " << c.args << ": " << outcome;
    EXPECT_NE(outcome.find(c.named), std::string::npos) << outcome;
  }
  for (const auto& call : calls()) EXPECT_FALSE(call.resolved) << call.args_json;
}

TEST_F(BridgeTest, NamesArriveWholeAndBrokenCharactersCostNothing) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  // A name cut short at a NUL or a lone surrogate would match set_unread.
  for (const char* name : {"set_unread\\u0000x", "set_unread\\u0000", "set_unread\\ud800"}) {
    const std::string outcome = eval_async(*w, invoke_js("window", name, "{count: 1}"));
    EXPECT_EQ(outcome.rfind("\"rejected", 0), 0u) << name << ": " << outcome;
  }
  for (const auto& call : calls()) EXPECT_FALSE(call.resolved) << call.command;
  // A candidate's text with a broken character is still announced.
  EXPECT_EQ(eval_async(*w, invoke_js("window", "notify_message",
                                     "{id: 3, name: 'Ana \\udc00', text: 'hola \\ud83d'}")),
            "\"resolved null\"");
}

TEST_F(BridgeTest, CallsFromOutsideTheGrantRunNothing) {
  // The start page is a local page: allowed. The same call from a service page on another port
  // is refused by the grant, before any decoding.
  stand_in_->set_state(R"({"mode": "down"})");
  auto local = open("main", start_page_url());
  ASSERT_TRUE(
      wait_until([&] { return eval(*local, "typeof __DESKTOP_BRIDGE__") == "\"object\""; }));
  EXPECT_EQ(eval_async(*local, invoke_js("window", "set_unread", "{count: 1}")),
            "\"resolved null\"");
  (void)local->close();
  stand_in_->set_state(R"({"mode": "up"})");

  auto odd_label = open_loaded("mainwindow", ORIGIN + "/admin");
  const std::string outcome =
      eval_async(*odd_label, invoke_js("window", "set_unread", "{count: 1}"));
  EXPECT_EQ(outcome.rfind("\"rejected", 0), 0u) << outcome;
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].label, "mainwindow");
  EXPECT_FALSE(calls()[1].resolved);
}

TEST_F(BridgeTest, PostingToTheEnginesMessageChannelReachesNothing) {
  auto w = open_loaded("main", ORIGIN + "/admin");
  const std::string tried = eval_async(*w, R"js(
    const names = ["pelmora", "bridge", "invoke", "__DESKTOP_BRIDGE__", "external"];
    const handlers = window.webkit && window.webkit.messageHandlers;
    const outcomes = [];
    for (const n of names.concat(handlers ? Object.keys(handlers) : [])) {
      try {
        handlers[n].postMessage({command: "set_unread", args: {count: 666}});
        outcomes.push(n + ": posted");
      } catch (e) { outcomes.push(n + ": failed"); }
    }
    return outcomes.join(", ");)js");
  EXPECT_EQ(tried.find("posted"), std::string::npos) << tried;
  pump_for(500ms);
  EXPECT_TRUE(calls().empty());
}

// A page of another origin that starts leaving for a service page keeps running until the
// service answers; every call it makes meanwhile is its own, and must be judged as such.
TEST_F(BridgeTest, ALeavingPageIsJudgedAsItselfWhileTheServiceAnswersSlowly) {
  const std::string other = "https://127.0.0.1/otra";
  // Answers after 2.5 s with a redirect to a service page that calls set_unread with 7 itself.
  const std::string slow = ORIGIN + "/test/slow?ms=2500&next=%2Ftest%2Fbridge";
  auto w = open("main", "about:blank");
  const std::string html = R"(<!DOCTYPE html><script>
    addEventListener("load", () => {
      setInterval(() => {
        __DESKTOP_BRIDGE__.invoke("set_unread", {count: 666}).catch(() => {});
      }, 40);
      setTimeout(() => { location.href = ")" +
                           slow + R"("; }, 100);
    });</script>)";
  webkit_web_view_load_alternate_html(gtk::GtkShell::web_view(*w), html.c_str(), other.c_str(),
                                      other.c_str());
  const auto arrived = [&] {
    return std::ranges::any_of(calls(),
                               [](const PageCall& c) { return c.args_json == R"({"count":7})"; });
  };
  ASSERT_TRUE(wait_until(arrived, 20s)) << url_of(*w);

  std::size_t leaving = 0;
  for (const auto& call : calls()) {
    if (call.args_json != R"({"count":666})") continue;
    ++leaving;
    EXPECT_EQ(call.page_url, other) << "a call of the leaving page was judged as another page";
    EXPECT_FALSE(call.resolved);
  }
  // It went on calling for the whole wait, well past the start of the navigation.
  EXPECT_GT(leaving, 20u);
  const auto& service =
      *std::ranges::find(calls(), std::string(R"({"count":7})"), &PageCall::args_json);
  EXPECT_EQ(service.page_url, ORIGIN + "/test/bridge");
  EXPECT_TRUE(service.resolved) << service.answer;

  // The service page's own history changes move its address, as the engine writes it.
  const std::string moved = ORIGIN + "/admin/conversations?buscar=a|b&conversation=3";
  eval(*w, "history.pushState(null, '', '" + moved + "')");
  EXPECT_EQ(eval_async(*w, invoke_js("window", "set_unread", "{count: 8}")), "\"resolved null\"");
  EXPECT_EQ(calls().back().page_url, moved);
}

TEST_F(BridgeTest, APopUpOpenedByAPageIsNoApplicationWindow) {
  // A window whose new-window decision lets pop-ups open, as it does for the service itself.
  WindowSpec params = window_spec(*shell_, "main", ORIGIN + "/admin", "Prueba", 1360, 880).value();
  params.hooks.decide_new_window = [](const NewWindowRequest&) {
    return NavigationDecision::allow;
  };
  auto made = shell_->create_window(params);
  ASSERT_TRUE(made);
  auto opener = *made;
  ASSERT_TRUE(wait_until([&] {
    return eval(*opener, "location.href + ' ' + document.readyState") ==
           "\"" + ORIGIN + "/admin complete\"";
  }));

  const std::string popup_url = ORIGIN + "/admin/links";
  ASSERT_EQ(eval(*opener, "window.__popup = window.open('" + popup_url +
                              "', 'popup', 'width=400,height=300'); !!window.__popup"),
            "true");
  ASSERT_TRUE(wait_until([&] {
    return eval(*opener, "__popup.location.href + ' ' + __popup.document.readyState") ==
           "\"" + popup_url + " complete\"";
  }));
  // It shares the opener's session and knows its opener, and gets nothing of the application:
  // no bridge, no prelude, no page script.
  EXPECT_EQ(eval(*opener,
                 "document.cookie = 'prueba-sesion=1; Secure'; "
                 "[__popup.opener === window, __popup.document.cookie.includes("
                 "'prueba-sesion=1'), typeof __popup.__DESKTOP_BRIDGE__, "
                 "typeof __popup.__pelWin, typeof __popup.__pelmoraDesktop, "
                 "typeof __popup.__pelmoraToast]"),
            R"([true,true,"undefined","undefined","undefined","undefined"])");
  // Nor does its next document, after it has moved on by itself.
  eval(*opener, "__popup.location.href = '" + ORIGIN + "/admin'");
  ASSERT_TRUE(wait_until([&] {
    return eval(*opener, "__popup.location.href + ' ' + __popup.document.readyState") ==
           "\"" + ORIGIN + "/admin complete\"";
  }));
  EXPECT_EQ(eval(*opener, "typeof __popup.__DESKTOP_BRIDGE__ + typeof __popup.__pelWin"),
            "\"undefinedundefined\"");
  eval(*opener, "__popup.close()");
  EXPECT_EQ(shell_->windows().size(), 1u) << "the pop-up is not listed";
  pump_for(300ms);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace pelmora::testing
