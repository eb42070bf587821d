// Each application window runs its pages in a process of its own, so a page that brings its
// process down, or is made to end, touches only its own window and the pop-ups it opened: another
// window keeps its very document, the text typed into it and the pop-up it opened.

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string PAGE = ORIGIN + "/test/probe";
const std::string POP_UP = ORIGIN + "/admin/links";

// How the first window's page process ends.
enum class Ending {
  killed,         // ended from outside, as a crash or the memory limit would end it
  file_redirect,  // its page follows a redirect to a file: address, which the engine dies on
};

class ProcessIsolationTest : public EngineTest, public ::testing::WithParamInterface<Ending> {
 protected:
  json value(Window& w, const std::string& script) {
    return json::parse(eval(w, script), nullptr, false);
  }

  // A window on PAGE whose document is marked, with a reply field.
  WindowPtr prepared(const std::string& label) {
    auto w = open_ready(label, PAGE);
    if (!w) return nullptr;
    eval(*w, "window.__marked = " + json(label).dump() +
                 "; document.body.insertAdjacentHTML('afterbegin', '<textarea id=reply "
                 "style=\"width:300px;height:80px\"></textarea>'); true");
    return w;
  }

  // A pop-up that the window's page opens, loaded.
  bool open_pop_up(Window& w) {
    eval(w, "window.__popup = window.open(" + json(POP_UP).dump() +
                ", 'p', 'width=400,height=300'); true");
    return wait_until([&] {
      return value(w, "[__popup.location.href, __popup.document.readyState]") ==
             json({POP_UP, "complete"});
    });
  }

  // Types into the window's reply field with real key presses.
  bool type_reply(Window& w, const std::string& text) {
    const json at = value(w,
                          "(r => [r.left + r.width / 2, r.top + r.height / 2])"
                          "(document.getElementById('reply').getBoundingClientRect())");
    EXPECT_TRUE(at.is_array()) << at;
    EXPECT_TRUE(focus(w));
    EXPECT_TRUE(pointer_to(w, at[0].get<double>(), at[1].get<double>()));
    EXPECT_TRUE(xdotool("click 1"));
    EXPECT_TRUE(wait_until([&] { return value(w, "document.activeElement.id") == "reply"; }));
    EXPECT_TRUE(xdotool("type --delay 20 " + text));
    return wait_until([&] { return value(w, "reply.value") == text; });
  }

  // The window still shows the document it showed, with the reply typed, and its pop-up open.
  void expect_untouched(Window& w, const std::string& label, const std::string& reply) {
    EXPECT_EQ(value(w, "[location.href, window.__marked, reply.value, __popup.closed]"),
              json({PAGE, label, reply, false}))
        << label << " lost its document, its text or its pop-up";
  }

  void end_process(Window& w) {
    if (GetParam() == Ending::killed) {
      webkit_web_view_terminate_web_process(gtk::GtkShell::web_view(w));
    } else {
      ASSERT_TRUE(w.load(ORIGIN + "/test/to-file"));
    }
  }

  // The window is back on PAGE in a new document (the marked one is gone) and works.
  bool came_back(Window& w) {
    return wait_until(
        [&] {
          return value(w, "[location.href, document.readyState, typeof window.__marked]") ==
                 json({PAGE, "complete", "undefined"});
        },
        30s);
  }
};

TEST_P(ProcessIsolationTest, AWindowsEndedProcessLeavesTheOtherWindowsDocumentTextAndPopUp) {
  const int before = web_windows();
  auto main = prepared("main");
  auto conversation = prepared("conv-42");
  ASSERT_TRUE(main && conversation);
  ASSERT_TRUE(type_reply(*conversation, "Hola"));
  ASSERT_TRUE(open_pop_up(*main) && open_pop_up(*conversation));
  ASSERT_EQ(web_windows(), before + 4);

  // The main window's page goes: its own pop-up with it, nothing of the conversation window.
  end_process(*main);
  ASSERT_TRUE(came_back(*main)) << url_of(*main);
  EXPECT_TRUE(wait_until([&] { return web_windows() <= before + 3; }));
  pump_for(500ms);
  EXPECT_EQ(web_windows(), before + 3) << "only the main window's pop-up closes";
  expect_untouched(*conversation, "conv-42", "Hola");

  // And the other way round.
  eval(*main, "window.__marked = 'main'; true");
  end_process(*conversation);
  ASSERT_TRUE(came_back(*conversation)) << url_of(*conversation);
  EXPECT_TRUE(wait_until([&] { return web_windows() <= before + 2; }));
  EXPECT_EQ(value(*main, "[location.href, window.__marked]"), json({PAGE, "main"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessIsolationTest,
                         ::testing::Values(Ending::killed, Ending::file_redirect),
                         [](const ::testing::TestParamInfo<Ending>& param) {
                           return param.param == Ending::killed ? "Killed" : "FileRedirect";
                         });

// A page of another site that the window is taken to runs in a process of its own: ending it
// leaves the service's page that the window showed before alive in its own process (kept for
// going back), so going back finds that very document again.
// Needs a trusted page of another origin: runs where the sandbox trusts every name of the
// stand-in (see tests/CMakeLists.txt).
class OtherSiteProcessTest : public EngineTest {};

TEST_F(OtherSiteProcessTest, APageOfAnotherSiteRunsInAProcessOfItsOwn) {
  const std::string service = ORIGIN + "/test/cacheable";
  const std::string other = "https://127.0.0.1/test/cacheable";
  auto main = open_ready("main", service);
  ASSERT_TRUE(main);
  const auto shows = [&](const std::string& address) {
    return json::parse(eval(*main, "[location.href, document.readyState]"), nullptr, false) ==
           json({address, "complete"});
  };
  eval(*main, "window.__marked = 'service'; true");
  eval(*main, "location.href = " + json(other).dump());
  ASSERT_TRUE(wait_until([&] { return shows(other); }));

  webkit_web_view_terminate_web_process(gtk::GtkShell::web_view(*main));
  ASSERT_TRUE(wait_until([&] { return shows(other); }, 30s));
  eval(*main, "history.back()");
  ASSERT_TRUE(wait_until([&] { return shows(service); }));
  EXPECT_EQ(eval(*main, "window.__marked"), "\"service\"")
      << "the service's page went down with the other site's";
}

}  // namespace
}  // namespace pelmora::testing
