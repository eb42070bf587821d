// The application's own pages are the application's to show, in the real engine: no web page
// takes its window to the start page (which has the page bridge) or to the error page (whose
// texts and "Reintentar" its address chooses), by script, by a link the user follows or in a
// frame; the application's own loads and going back and forth onto them keep working.

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/policy/load_failure.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string PAGE = ORIGIN + "/test/probe";
const std::string START = std::string(LOCAL_ORIGIN) + "/index.html";
// A lure in the application's own look, whose "Reintentar" would load the page's choice.
const std::string LURE =
    std::string(LOCAL_ORIGIN) + "/error.html?kind=crashed&url=https%3A%2F%2F127.0.0.1%2Fentrar";
// Nothing listens on this port of the sandbox.
const std::string REFUSED = "https://127.0.0.1:6/";

class LocalPagesTest : public EngineTest {
 protected:
  json value(Window& w, const std::string& script) {
    return json::parse(eval(w, script), nullptr, false);
  }
  bool shows(Window& w, const std::string& address) {
    return value(w, "[location.href, document.readyState]") == json({address, "complete"});
  }
};

TEST_F(LocalPagesTest, NoWebPageTakesItsWindowToTheApplicationsPages) {
  struct Way {
    const char* name;
    // Runs in the service's page with `target` set to the local address.
    const char* script;
    bool click = false;  // then the user clicks the link #go
  };
  const Way ways[] = {
      {"location.href", "location.href = target; true"},
      {"location.replace", "location.replace(target); true"},
      {"a form",
       "const f = document.createElement('form'); f.method = 'GET'; f.action = target;"
       "document.body.append(f); f.submit(); true"},
      {"a link the user follows",
       "const a = document.createElement('a'); a.id = 'go'; a.href = target;"
       "a.textContent = 'Ir'; a.style = 'display:block;font-size:40px';"
       "document.body.prepend(a); true",
       true},
  };
  auto w = open_ready("main", PAGE);
  ASSERT_TRUE(w);
  ASSERT_TRUE(focus(*w));
  for (const std::string& target : {START, LURE}) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + " to " + target);
      eval(*w,
           "window.__marked = true; window.target = " + json(target).dump() + "; " + way.script);
      if (way.click) {
        ASSERT_TRUE(click_on(*w, "#go"));
      }
      pump_for(700ms);
      EXPECT_EQ(value(*w, "[location.href, window.__marked]"), json({PAGE, true}));
      EXPECT_TRUE(calls().empty());
    }
  }
}

// Kept as a guard: the engine already kept these frames empty before the scheme was isolated.
TEST_F(LocalPagesTest, NoWebPageFramesThem) {
  auto w = open_ready("main", PAGE);
  ASSERT_TRUE(w);
  for (const std::string& target : {START, LURE}) {
    SCOPED_TRACE(target);
    eval(*w, "window.__frame = document.createElement('iframe'); __frame.src = " +
                 json(target).dump() + "; document.body.append(__frame); true");
    pump_for(1000ms);
    // Had the application's page loaded, the frame would hold a document of another origin,
    // which the service's page could not read.
    EXPECT_EQ(value(*w,
                    "(d => __frame.contentWindow === null || (d !== null && "
                    "!d.getElementById('retry') && !d.getElementById('logo')))"
                    "(__frame.contentDocument)"),
              json(true));
    eval(*w, "__frame.remove(); true");
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(LocalPagesTest, TheApplicationStillShowsThemAndHistoryGoesBackAndForthOntoThem) {
  const std::string next = ORIGIN + "/test/probe?despues=1";
  const std::string crashed = error_page_address(ErrorPageKind::page_crashed, PAGE);
  const std::string refused = error_page_address(ErrorPageKind::no_connection, REFUSED);
  auto w = open_ready("conv-5", PAGE);
  ASSERT_TRUE(w);

  // A failed load shows the error page; the application's own load shows the crash page.
  ASSERT_TRUE(w->load(REFUSED));
  ASSERT_TRUE(wait_until([&] { return shows(*w, refused); })) << url_of(*w);
  ASSERT_TRUE(w->load(crashed));
  ASSERT_TRUE(wait_until([&] { return shows(*w, crashed); })) << url_of(*w);
  ASSERT_TRUE(w->load(next));
  ASSERT_TRUE(wait_until([&] { return shows(*w, next); })) << url_of(*w);

  // Back from the service's page onto both, by the page's history and by the window's.
  eval(*w, "history.back()");
  EXPECT_TRUE(wait_until([&] { return shows(*w, crashed); })) << url_of(*w);
  webkit_web_view_go_back(gtk::GtkShell::web_view(*w));
  EXPECT_TRUE(wait_until([&] { return shows(*w, refused); })) << url_of(*w);
  EXPECT_EQ(value(*w, "document.getElementById('address').textContent"), json(REFUSED));
  eval(*w, "history.forward()");
  EXPECT_TRUE(wait_until([&] { return shows(*w, crashed); })) << url_of(*w);
  webkit_web_view_go_forward(gtk::GtkShell::web_view(*w));
  EXPECT_TRUE(wait_until([&] { return shows(*w, next); })) << url_of(*w);
}

}  // namespace
}  // namespace pelmora::testing
