// Who may open windows and hand addresses to the desktop without the person at the page asking,
// in the real engine with real pages and frames of another origin (https://127.0.0.1, which the
// sandbox's --trust-all-hosts lets the engine trust): the service's own pages and frames may;
// a page of another site, a frame of one inside a service page, or a pop-up gone to another site
// may not, and each does what a real click asks for.

#include <glib.h>

#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "pop_up_fixture.hpp"
#include "url_recorder.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string ORIGIN(SERVICE_ORIGIN);
const std::string OTHER = "https://127.0.0.1";

// The address as one query value.
std::string encoded(const std::string& text) {
  char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// Where a test page's box sits: a click here hits it.
constexpr double BOX_X = 50;
constexpr double BOX_Y = 50;

class OtherSiteTest : public PopUpTest {
 protected:
  // Runs the event loop until the page of window has called its own bridge (the framed page
  // does, once its frame has loaded): the app has then answered whatever that page's documents
  // asked of it before.
  bool framed_page_settled() {
    return wait_until([] {
      return std::ranges::any_of(
          calls(), [](const PageCall& call) { return call.command == "marco_cargado"; });
    });
  }

  // A real click into the box of the window's page, once the page says the box is on screen.
  void click_the_box(Window& window) {
    ASSERT_TRUE(wait_until([&] { return !reports("ready").empty(); })) << "the box never showed";
    ASSERT_TRUE(click(window, BOX_X, BOX_Y));
  }
};

TEST_F(OtherSiteTest, APageOrFrameOfAnotherSiteOpensWindowsOnlyWhenThePersonAsks) {
  struct Target {
    std::string what;
    std::string url;
    std::string conversation;  // the window label, or empty for a pop-up at url
  };
  const Target targets[] = {
      {"a conversation of the service", ORIGIN + "/admin/conversations/51", "conv-51"},
      {"a pop-up of a listed provider", "https://checkout.stripe.com/pago", ""},
  };
  struct Where {
    std::string what;
    // The page in the main window that asks on its own, after loading something; and the one
    // that asks when its box is clicked.
    std::function<std::string(const std::string&target)> on_its_own, on_a_click;
  };
  const Where places[] = {
      {"a page of another site",
       [](const std::string& target) { return OTHER + "/test/open-later?open=" + encoded(target); },
       [](const std::string& target) { return OTHER + "/test/target?open=" + encoded(target); }},
      {"a hidden frame of another site in a page of the service",
       [](const std::string& target) {
         return ORIGIN + "/test/framed?hidden=1&src=" +
                encoded(OTHER + "/test/open-later?open=" + encoded(target));
       },
       [](const std::string& target) {
         return ORIGIN +
                "/test/framed?src=" + encoded(OTHER + "/test/target?open=" + encoded(target));
       }},
  };
  for (const auto& where : places) {
    for (const auto& target : targets) {
      SCOPED_TRACE(where.what + " asks for " + target.what);
      const UrlRecorder handed;

      // On its own: the page is told no, and no window of any kind opens.
      ASSERT_TRUE(open("main", where.on_its_own(target.url)));
      ASSERT_TRUE(wait_until([&] { return !reports("open-later").empty(); }))
          << "the page never asked";
      EXPECT_EQ(reports("open-later")[0]["opened"], false);
      // The request was decided before window.open returned; a conversation window would have
      // been made by a task posted then.
      run_posted();
      EXPECT_EQ(shell_->windows().size(), 1u) << "a conversation window opened";
      EXPECT_TRUE(pop_ups().empty()) << "a pop-up opened";
      close_everything();

      // With a real click in the page or the frame, it opens.
      auto main = open("main", where.on_a_click(target.url));
      click_the_box(*main);
      if (!target.conversation.empty()) {
        EXPECT_TRUE(wait_until([&] { return shell_->window(target.conversation) != nullptr; }))
            << "the click opened no conversation window";
        EXPECT_TRUE(pop_ups().empty());
      } else if (GtkWidget* shown = shown_pop_up(target.url)) {
        EXPECT_TRUE(wait_until([&] { return address_of(shown) == target.url; }))
            << address_of(shown);
      }
      EXPECT_EQ(handed.uris(), std::vector<std::string>{});
      close_everything();
    }
  }
}

TEST_F(OtherSiteTest, AFrameOfAnotherSiteHandsAnAddressToTheDesktopOnlyOnAClick) {
  const UrlRecorder handed;
  // A hidden frame of another site sends itself to a mail address as it loads; the service's
  // page around it holds a mail link in its box.
  auto main =
      open("main",
           ORIGIN + "/test/framed?hidden=1&src=" +
               encoded(OTHER + "/test/frame-nav-inner?to=" + encoded("mailto:oculto@example.com")) +
               "&href=" + encoded("mailto:caja@example.com"));
  ASSERT_TRUE(framed_page_settled()) << "the page never called after its frame loaded";
  // What the frame asked for has been answered; had it gone to the desktop, it would be there
  // before what the click below hands over.
  click_the_box(*main);
  EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); })) << "the click handed nothing";
  pump_for(1s);
  EXPECT_EQ(handed.uris(), std::vector<std::string>{"mailto:caja@example.com"});
  close_everything();

  // A click on a mail link inside a frame of another site does hand it over.
  handed.clear();
  main =
      open("main", ORIGIN + "/test/framed?src=" +
                       encoded(OTHER + "/test/target?href=" + encoded("mailto:marco@example.com")));
  click_the_box(*main);
  EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); })) << "the click handed nothing";
  EXPECT_EQ(handed.uris(), std::vector<std::string>{"mailto:marco@example.com"});
}

TEST_F(OtherSiteTest, TheServicesOwnPagesAndFramesHandAddressesToTheDesktopOnTheirOwn) {
  struct Case {
    std::string what;
    std::string page;
    std::string address;
  };
  const Case cases[] = {
      {"a page of the service",
       ORIGIN + "/test/frame-nav-inner?to=" + encoded("tel:+5215512345678"), "tel:+5215512345678"},
      {"a hidden frame of the service",
       ORIGIN + "/test/framed?hidden=1&src=" +
           encoded("/test/frame-nav-inner?to=" + encoded("mailto:propio@example.com")),
       "mailto:propio@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UrlRecorder handed;
    ASSERT_TRUE(open("main", c.page));
    EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); })) << "nothing was handed over";
    EXPECT_EQ(handed.uris(), std::vector<std::string>{c.address});
    close_everything();
  }
}

TEST_F(OtherSiteTest, APopUpGoneToAnotherSiteCannotSendItsOpenerToTheDesktop) {
  const UrlRecorder handed;
  // The service opens a pop-up of its own on a click; the pop-up goes on to a page of another
  // site, which sends the window that opened it to a mail address.
  const std::string other_page =
      OTHER + "/test/frame-nav-inner?whom=opener&to=" + encoded("mailto:ventana@example.com");
  const std::string pop_up = ORIGIN + "/test/frame-nav-inner?to=" + encoded(other_page);
  auto main = open("main", ORIGIN + "/test/target?open=" + encoded(pop_up));
  click_the_box(*main);
  ASSERT_TRUE(shown_pop_up(pop_up));
  ASSERT_TRUE(wait_until([&] {
    for (const auto& report : reports("sent-away")) {
      if (report["whom"] == "opener") return true;
    }
    return false;
  })) << "the pop-up's page never sent its opener away";
  // The main window's own navigation, made as the user would make it, follows that one.
  eval(*main, "location.href = 'mailto:control@example.com'");
  EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); })) << "nothing was handed over";
  pump_for(1s);
  EXPECT_EQ(handed.uris(), std::vector<std::string>{"mailto:control@example.com"});
}

}  // namespace
}  // namespace pelmora::testing
