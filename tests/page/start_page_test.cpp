// The start page as the main window really serves it: local origin, policy header, start script,
// and its probe of the stand-in service.

#include <cstdlib>
#include <regex>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string HOME = ORIGIN + "/admin";

std::string start_page(const std::string& query = "") { return start_page_url() + query; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class StartPageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Every test starts with the network up, whatever an earlier one left behind.
    ASSERT_EQ(std::system("ip route replace default dev lo"), 0);
  }

  bool shows_offline(Window& w) {
    return eval(w, "document.getElementById('title').textContent") == quoted("Sin conexión") &&
           eval(w, "document.getElementById('offline').hidden") == "false" &&
           eval(w, "document.getElementById('box').classList.contains('loading')") == "false";
  }
  int probes() {
    const std::string log = stand_in_->get("/log");
    const std::regex probe(R"re("path": ?"/favicon\.svg\?ping=\d+")re");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), probe), std::sregex_iterator()));
  }
};

TEST_F(StartPageTest, ReachesTheAdminAreaAndLeavesNoHistoryBehind) {
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_for_url(*w, HOME)) << url_of(*w);
  EXPECT_EQ(eval(*w, "history.length"), "1");
  EXPECT_FALSE(webkit_web_view_can_go_back(gtk::GtkShell::web_view(*w)));
  EXPECT_EQ(probes(), 1);
}

TEST_F(StartPageTest, AnyHttpAnswerCountsAsReachable) {
  stand_in_->set_state(R"({"status": 404})");
  auto w = open("main", start_page());
  EXPECT_TRUE(wait_for_url(*w, HOME)) << url_of(*w);
  EXPECT_GE(probes(), 1);
}

TEST_F(StartPageTest, ShowsOfflineWhileTheServiceIsDownAndRecoversOnTheNextTick) {
  stand_in_->set_state(R"({"mode": "down"})");
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_until([&] { return shows_offline(*w); })) << url_of(*w);
  EXPECT_EQ(eval(*w, "document.getElementById('retry').disabled"), "false");
  EXPECT_EQ(url_of(*w), start_page());

  stand_in_->set_state(R"({"mode": "up"})");
  // The 5-second interval, not a click or an event, brings the page to the service.
  EXPECT_TRUE(wait_for_url(*w, HOME, 12s)) << url_of(*w);
  EXPECT_FALSE(webkit_web_view_can_go_back(gtk::GtkShell::web_view(*w)));
}

// A screen reader hears "Sin conexión" when the screen turns to it, and not again at each retry,
// which writes nothing new.
TEST_F(StartPageTest, TheTurnToOfflineIsReadOutOnce) {
  stand_in_->set_state(R"({"mode": "down"})");
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_until([&] {
    return eval(*w, "location.href + ' ' + document.readyState") ==
           quoted(start_page() + " complete");
  }));
  EXPECT_EQ(eval(*w, "document.getElementById('title').getAttribute('aria-live')"),
            quoted("polite"));
  // The first probe may have failed already; if not, its failure is the one change to hear.
  const bool turned =
      eval(*w, "document.getElementById('title').textContent") == quoted("Sin conexión");
  eval(*w, R"js((() => {
    window.__said = [];
    window.__checks = 0;
    new MutationObserver(() => __said.push(document.getElementById('title').textContent))
        .observe(document.getElementById('title'),
                 {childList: true, characterData: true, subtree: true});
    // Each check disables the button while it runs and enables it when it is done.
    new MutationObserver(() => { if (!document.getElementById('retry').disabled) __checks++; })
        .observe(document.getElementById('retry'), {attributes: true});
  })())js");
  ASSERT_TRUE(wait_until([&] { return shows_offline(*w); }));
  for (int retry = 1; retry <= 2; ++retry) {
    const int checks = std::stoi(eval(*w, "__checks"));
    eval(*w, "document.getElementById('retry').click()");
    ASSERT_TRUE(wait_until([&] { return std::stoi(eval(*w, "__checks")) > checks; }));
  }
  EXPECT_EQ(eval(*w, "__said.join('|')"), quoted(turned ? "" : "Sin conexión"));
}

TEST_F(StartPageTest, RetryButtonAndOnlineEventCheckAtOnce) {
  stand_in_->set_state(R"({"mode": "down"})");
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_until([&] { return shows_offline(*w); }));
  stand_in_->set_state(R"({"mode": "up"})");
  eval(*w, "document.getElementById('retry').click()");
  EXPECT_TRUE(wait_for_url(*w, HOME, 3s)) << "a click does not wait for the interval";

  stand_in_->set_state(R"({"mode": "down"})");
  auto again = open("conv-1", start_page());
  ASSERT_TRUE(wait_until([&] { return shows_offline(*again); }));
  stand_in_->set_state(R"({"mode": "up"})");
  eval(*again, "window.dispatchEvent(new Event('online'))");
  EXPECT_TRUE(wait_for_url(*again, HOME, 3s)) << url_of(*again);
}

TEST_F(StartPageTest, WithoutNetworkItWaitsWithoutAskingAndLeavesWhenTheNetworkReturns) {
  // The sandbox's default route is the whole "network": without it the engine is offline.
  ASSERT_EQ(std::system("ip route del default"), 0);
  // Until the engine notices, its probes would still reach loopback; keep them failing.
  stand_in_->set_state(R"({"mode": "down"})");
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_until([&] { return shows_offline(*w); }));
  const bool noticed = wait_until([&] { return eval(*w, "navigator.onLine") == "false"; });
  stand_in_->post("/log/clear");
  stand_in_->set_state(R"({"mode": "up"})");
  pump_for(6s);  // at least one 5-second tick
  const int probes_while_offline = probes();
  const std::string still_at = url_of(*w);
  ASSERT_EQ(std::system("ip route add default dev lo"), 0);
  ASSERT_TRUE(noticed);
  EXPECT_EQ(probes_while_offline, 0);
  EXPECT_EQ(still_at, start_page());
  // The engine notices the route within a few seconds; then the "online" event or the next
  // tick, whichever comes first, finds the service.
  EXPECT_TRUE(wait_for_url(*w, HOME, 15s)) << url_of(*w);
}

TEST_F(StartPageTest, AHangingProbeGivesUpAfterSixSeconds) {
  stand_in_->set_state(R"({"mode": "hang"})");
  auto w = open("main", start_page());
  pump_for(4s);
  EXPECT_EQ(eval(*w, "document.getElementById('title').textContent"), quoted("Abriendo Pelmora…"));
  EXPECT_TRUE(wait_until([&] { return shows_offline(*w); }, 6s));
  stand_in_->set_state(R"({"mode": "up"})");
  EXPECT_TRUE(wait_for_url(*w, HOME, 14s)) << url_of(*w);
}

TEST_F(StartPageTest, FollowsNextOnlyUnderTheServiceOrigin) {
  struct Case {
    std::string query;
    std::string lands_on;
  };
  const std::string conv = ORIGIN + "/admin/conversations/42";
  const Case cases[] = {
      {"?next=" + conv, conv},
      {"?next=" + conv + "&next=" + ORIGIN + "/admin/links", conv},
      {"?next=" + ORIGIN, HOME},
      {"?next=" + ORIGIN + ".example.org/admin", HOME},
      {"?next=https://127.0.0.1/admin/links", HOME},
      {"?next=", HOME},
      {"?next=javascript:alert(1)", HOME},
  };
  for (const auto& c : cases) {
    auto w = open("main", start_page(c.query));
    EXPECT_TRUE(wait_for_url(*w, c.lands_on)) << c.query << " went to " << url_of(*w);
    (void)w->close();
    wait_until([&] { return !shell_->window("main"); });
  }
}

TEST_F(StartPageTest, LocalPolicyIsEnforcedByTheEngine) {
  stand_in_->set_state(R"({"mode": "down"})");
  auto w = open("main", start_page());
  ASSERT_TRUE(wait_until([&] { return shows_offline(*w); }));

  // The one inline style applies by its nonce: the page has its cream background.
  EXPECT_EQ(eval(*w, "getComputedStyle(document.body).backgroundColor"),
            quoted("rgb(251, 244, 236)"));
  // An inline script without the nonce never runs.
  eval(*w,
       "{const s = document.createElement('script'); s.textContent = 'window.__inlineRan = 1';"
       " document.head.appendChild(s);}");
  EXPECT_EQ(eval(*w, "typeof window.__inlineRan"), quoted("undefined"));
  // Requests may only go to the service origin.
  stand_in_->set_state(R"({"mode": "up"})");
  const std::string other =
      eval_async(*w,
                 "try { await fetch('https://127.0.0.1/favicon.svg', {mode: 'no-cors'}); "
                 "return 'loaded'; } catch (e) { return 'blocked'; }");
  EXPECT_EQ(other, quoted("blocked"));
}

}  // namespace
}  // namespace pelmora::testing
