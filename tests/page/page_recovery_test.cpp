// A window whose page process ends, in the real engine: the page comes back in a new process
// with its bridge and scripts, a page that brings its process down on every load ends on the
// application's page that says so, and pop-ups, which share the process, go with it.

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/page_recovery.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
// The stand-in answers with a redirect to a file: address, which brings the engine's web process
// down while it loads the page (in a bare web view too).
const std::string TO_FILE = ORIGIN + "/test/to-file";

// Calls the bridge from the page and tells how the promise settled.
const std::string INVOKE_SET_UNREAD =
    "try { return 'resolved ' + JSON.stringify(await window.__DESKTOP_BRIDGE__.invoke("
    "'set_unread', {count: 4})); } catch (e) { return 'failed ' + String(e); }";

class PageRecoveryTest : public EngineTest {
 protected:
  json value(Window& w, const std::string& script) {
    return json::parse(eval(w, script), nullptr, false);
  }

  void mark(Window& w) { eval(w, "window.__marked = true"); }
  // A new, loaded document at that address (not the marked one).
  bool new_document_at(Window& w, const std::string& address) {
    return value(w, "[location.href, document.readyState, typeof window.__marked]") ==
           json({address, "complete", "undefined"});
  }

  void end_page_process(Window& w) {
    webkit_web_view_terminate_web_process(gtk::GtkShell::web_view(w));
  }

  // How often the stand-in was asked for that path (with any method, or with that one).
  int requests(const std::string& path, const std::string& method = "") {
    int count = 0;
    for (const auto& entry : json::parse(stand_in_->get("/log"))) {
      count += entry["path"] == path && (method.empty() || entry["method"] == method);
    }
    return count;
  }

  // The window's page has the application's bridge and scripts, and its calls reach the core.
  void expect_application_page(Window& w, const std::string& address) {
    EXPECT_EQ(value(w, "[window.__pelWin, window.__pelmoraDesktop]"),
              json({window_kind_name(window_kind(w.label())), true}));
    EXPECT_EQ(eval_async(w, INVOKE_SET_UNREAD), "\"resolved null\"");
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().label, w.label());
    EXPECT_EQ(calls().back().page_url, address);
  }
};

TEST_F(PageRecoveryTest, AnEndedPageComesBackWithItsHistoryBridgeAndScripts) {
  const std::string first = ORIGIN + "/test/probe";
  const std::string second = ORIGIN + "/admin";
  auto w = open_ready("main", first);
  ASSERT_TRUE(w->load(second));
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, second); }));
  mark(*w);

  end_page_process(*w);
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, second); }, 30s)) << url_of(*w);
  EXPECT_EQ(value(*w, "history.length"), 2);
  expect_application_page(*w, second);
  eval(*w, "history.back()");
  EXPECT_TRUE(wait_until([&] { return url_of(*w) == first; })) << url_of(*w);
}

TEST_F(PageRecoveryTest, AnAddressThatBringsTheProcessDownLeavesThePageThatLedThere) {
  const std::string first = ORIGIN + "/test/probe";
  auto w = open_ready("conv-3", first);
  mark(*w);
  stand_in_->post("/log/clear");

  ASSERT_TRUE(w->load(TO_FILE));
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, first); }, 30s)) << url_of(*w);
  EXPECT_EQ(requests("/test/to-file"), 1);
  expect_application_page(*w, first);
}

TEST_F(PageRecoveryTest, APageThatBringsItsProcessDownOnEveryLoadEndsOnAPageThatSaysSo) {
  WindowSpec params = window_spec(*shell_, "conv-9", TO_FILE, "Prueba", 560, 820).value();
  // The window's own rule on one fixed moment: every crash falls within the budget's period,
  // however slowly this machine brings the processes back.
  auto budget = std::make_shared<ReloadBudget>();
  params.hooks.page_process_ended = [budget](const PageProcessEnd& end) {
    return decide_page_recovery(*budget, std::chrono::steady_clock::time_point{}, end);
  };
  auto made = shell_->create_window(params);
  ASSERT_TRUE(made);
  auto w = *made;
  const std::string crashed = error_page_address(ErrorPageKind::page_crashed, TO_FILE);
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, crashed); }, 60s)) << url_of(*w);
  EXPECT_EQ(requests("/test/to-file"), 1 + static_cast<int>(ReloadBudget::MAX_RELOADS));
  const ErrorPageText text = error_page_text(ErrorPageKind::page_crashed);
  EXPECT_EQ(value(*w,
                  "['title', 'sentence', 'address', 'retry'].map(id => "
                  "document.getElementById(id).textContent)"),
            json({text.title, text.sentence, TO_FILE, "Reintentar"}));
  pump_for(2s);
  EXPECT_EQ(requests("/test/to-file"), 1 + static_cast<int>(ReloadBudget::MAX_RELOADS))
      << "no more reloads by themselves";

  // Trying again loads the address once more, and its crash leads back to the same page. (The
  // address is of another site than the page, so it loads in a new process, whose end the
  // window may see as that load failing, with the page still there.)
  ASSERT_TRUE(focus(*w));
  ASSERT_TRUE(click_on(*w, "#retry"));
  ASSERT_TRUE(wait_until([&] {
    return requests("/test/to-file") == 2 + static_cast<int>(ReloadBudget::MAX_RELOADS);
  }));
  pump_for(1s);
  EXPECT_TRUE(wait_until([&] {
    return value(*w, "[location.href, document.readyState]") == json({crashed, "complete"});
  })) << url_of(*w);
  EXPECT_EQ(requests("/test/to-file"), 2 + static_cast<int>(ReloadBudget::MAX_RELOADS));
  EXPECT_EQ(value(*w, "history.length"), 1);
}

// The engine's reload of a page that answered a form sends the form again: on the service, a
// message sent twice to a candidate. Whether it would is read from what the engine keeps of
// the window's current entry, for its frames too: a reload of a page whose frame answered a
// form sends the frame's form again.
TEST_F(PageRecoveryTest, AFormIsNeverSentAgainWhenThePageThatAnsweredItLosesItsProcess) {
  const std::string sent = ORIGIN + "/test/form-sent";
  const std::string probe = ORIGIN + "/test/probe";
  const std::string framed = ORIGIN + "/test/form?frame=1";
  struct Case {
    const char* what;
    std::string form;      // the page whose form is sent
    std::string redirect;  // where the form's answer sends the window, if anywhere
    std::string shown;     // what the window shows once the form is answered
    std::string after;     // what it shows once its page process has ended
  };
  const Case cases[] = {
      {"the answer to a form: what happened, and the form is not sent again", ORIGIN + "/test/form",
       "", sent, error_page_address(ErrorPageKind::form_page_crashed, sent)},
      {"a form answered by a redirect to a page asked for with GET: that page comes back",
       ORIGIN + "/test/form?to=%2Ftest%2Fform-sent%3Fredirect%3D%2Ftest%2Fprobe",
       "?redirect=/test/probe", probe, probe},
      {"a frame's answer to a form: what happened, for the page around it", framed, "", framed,
       error_page_address(ErrorPageKind::form_page_crashed, framed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = open_ready("conv-5", c.form);
    ASSERT_TRUE(w);
    const std::string posted = "/test/form-sent" + c.redirect;
    const auto form_answered = [&] {
      // In the frame, when there is one.
      return requests(posted, "POST") == 1 &&
             value(*w,
                   "(f => f ? [f.contentWindow.location.href, "
                   "f.contentWindow.document.readyState] : [location.href, "
                   "document.readyState])(document.getElementById('marco'))") ==
                 json({c.form == framed ? sent : c.shown, "complete"});
    };
    stand_in_->post("/log/clear");
    ASSERT_TRUE(focus(*w));
    ASSERT_TRUE(click_on(*w, c.form == framed ? "#marco" : "#enviar"));
    ASSERT_TRUE(wait_until(form_answered)) << url_of(*w);
    ASSERT_EQ(url_of(*w), c.shown);
    mark(*w);

    end_page_process(*w);
    ASSERT_TRUE(wait_until(
        [&] { return requests(posted, "POST") > 1 || new_document_at(*w, c.after); }, 30s))
        << url_of(*w);
    ASSERT_EQ(requests(posted, "POST"), 1) << "the form was sent again";
    ASSERT_TRUE(new_document_at(*w, c.after)) << url_of(*w);
    if (c.after != c.shown) {
      EXPECT_EQ(value(*w, "document.getElementById('title').textContent"),
                error_page_text(ErrorPageKind::form_page_crashed).title);
      // Trying again asks for the address with GET, and sends nothing.
      const std::string path = c.shown.substr(ORIGIN.size());
      const int asked = requests(path, "GET");
      ASSERT_TRUE(click_on(*w, "#retry"));
      ASSERT_TRUE(wait_until([&] { return new_document_at(*w, c.shown); }, 30s)) << url_of(*w);
      EXPECT_EQ(requests(path, "GET"), asked + 1);
      EXPECT_EQ(requests(posted, "POST"), 1);
    }
    ASSERT_TRUE(w->close());
    ASSERT_TRUE(wait_until([] { return shell_->windows().empty(); }));
  }
}

TEST_F(PageRecoveryTest, PopUpsGoWithTheProcessTheyShareAndTheWindowKeepsItsBridge) {
  const std::string address = ORIGIN + "/admin";
  WindowSpec params = window_spec(*shell_, "main", address, "Prueba", 1360, 880).value();
  params.hooks.decide_new_window = [](const NewWindowRequest&) {
    return NavigationDecision::allow;
  };
  auto made = shell_->create_window(params);
  ASSERT_TRUE(made);
  auto w = *made;
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, address); }));
  const auto open_pop_up = [&] {
    const std::string pop_up = ORIGIN + "/admin/links";
    EXPECT_EQ(eval(*w, "window.__popup = window.open('" + pop_up +
                           "', 'popup', 'width=400,height=300'); !!window.__popup"),
              "true");
    return wait_until([&] {
      return value(*w, "[__popup.location.href, __popup.document.readyState]") ==
             json({pop_up, "complete"});
    });
  };
  ASSERT_TRUE(open_pop_up());
  ASSERT_EQ(web_windows(), 2);
  mark(*w);

  end_page_process(*w);
  EXPECT_TRUE(wait_until([&] { return web_windows() == 1; })) << "the pop-up stays open";
  ASSERT_TRUE(wait_until([&] { return new_document_at(*w, address); }, 30s)) << url_of(*w);
  expect_application_page(*w, address);

  // The new process knows a pop-up opened now as one: it gets nothing of the application.
  ASSERT_TRUE(open_pop_up());
  EXPECT_EQ(value(*w, "[typeof __popup.__DESKTOP_BRIDGE__, typeof __popup.__pelWin]"),
            json({"undefined", "undefined"}));
  eval(*w, "__popup.close()");
}

}  // namespace
}  // namespace pelmora::testing
