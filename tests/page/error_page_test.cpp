// Addresses that cannot be shown, in the real engine: the application's own error page, in
// Spanish, on the local origin, without the page bridge, and its two buttons under real clicks.

#include <nlohmann/json.hpp>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/policy/load_failure.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);
// Nothing listens on this port of the sandbox, and the engine does not block it as it does the
// well-known ports of other protocols.
const std::string REFUSED = "https://127.0.0.1:6/";

class ErrorPageTest : public EngineTest {
 protected:
  json value(Window& w, const std::string& script) {
    const std::string text = eval(w, script);
    return json::parse(text, nullptr, false);
  }

  // Whether the window shows that error page, its document loaded.
  bool shows(Window& w, const std::string& page) {
    return value(w, "[location.href, document.readyState]") == json({page, "complete"});
  }

  // What the error page shows and what the page can reach.
  json parts(Window& w) {
    return value(w,
                 "(() => { const t = id => document.getElementById(id).textContent; return {"
                 "title: t('title'), sentence: t('sentence'), address: t('address'),"
                 "addressChildren: document.getElementById('address').children.length,"
                 "buttons: [...document.querySelectorAll('button')].map(b => b.textContent),"
                 "reach: [typeof window.__DESKTOP_BRIDGE__, typeof window.__pelWin,"
                 "typeof window.__pelmoraDesktop]}; })()");
  }

  json expected_parts(ErrorPageKind kind, const std::string& address) {
    const ErrorPageText text = error_page_text(kind);
    return {{"title", text.title},
            {"sentence", text.sentence},
            {"address", address},
            {"addressChildren", 0},
            {"buttons", {"Atrás", "Reintentar"}},
            {"reach", {"undefined", "undefined", "undefined"}}};
  }

  // A real click in the middle of the element the selector finds.
  bool click(Window& w, const std::string& selector) {
    const json at = value(w,
                          "(r => [r.left + r.width / 2, r.top + r.height / 2])(document."
                          "querySelector(" +
                              json(selector).dump() + ").getBoundingClientRect())");
    if (!at.is_array()) return false;
    return pointer_to(w, at[0].get<double>(), at[1].get<double>()) && xdotool("click 1");
  }

  // Marks the document, so that a new one (even at the same address) can be told from it.
  void mark(Window& w) { eval(w, "window.__marked = true"); }
  bool replaced(Window& w, const std::string& page) {
    return shows(w, page) && eval(w, "typeof window.__marked") == "\"undefined\"";
  }
};

TEST_F(ErrorPageTest, EachFailureIsToldInSpanishWithTheAddressAsText) {
  struct Case {
    std::string address;
    ErrorPageKind kind;
  };
  const Case cases[] = {
      {"https://nonexistent.invalid/ruta?a=1&b=2", ErrorPageKind::no_such_address},
      {REFUSED, ErrorPageKind::no_connection},
      // Only the service's host has a certificate the application trusts (this suite runs
      // without the sandbox's --trust-all-hosts).
      {"https://127.0.0.1/admin", ErrorPageKind::untrusted_certificate},
  };
  for (const auto& c : cases) {
    auto w = open("conv-1", c.address);
    const std::string page = error_page_address(c.kind, c.address);
    ASSERT_TRUE(wait_until([&] { return shows(*w, page); })) << c.address << ": " << url_of(*w);
    EXPECT_EQ(parts(*w), expected_parts(c.kind, c.address)) << c.address;
    EXPECT_EQ(value(*w, "document.title"),
              std::string(error_page_text(c.kind).title) + " · Pelmora");
    // Nothing to go back to in a window that opened on the address.
    EXPECT_EQ(value(*w,
                    "[document.getElementById('back').disabled, "
                    "document.getElementById('retry').disabled]"),
              json({true, false}));
    // The start page's look: its palette, applied under the local policy.
    EXPECT_EQ(value(*w,
                    "(s => [s(document.body).backgroundColor, s(document.body).color, "
                    "s(document.getElementById('retry')).backgroundColor, "
                    "s(document.getElementById('sentence')).color, "
                    "s(document.getElementById('address')).borderTopColor])"
                    "(e => getComputedStyle(e))"),
              json({"rgb(251, 244, 236)", "rgb(43, 29, 58)", "rgb(251, 93, 82)",
                    "rgb(107, 95, 117)", "rgb(241, 230, 220)"}));
    (void)w->close();
    ASSERT_TRUE(wait_until([&] { return !shell_->window("conv-1"); }));
  }
}

TEST_F(ErrorPageTest, WhateverTheQuerySaysTheAddressIsOnlyText) {
  const std::string hostile = "<img src=x onerror=\"window.__ran=1\"><b>negrita</b>";
  const std::string page = std::string(LOCAL_ORIGIN) + "/error.html?kind=%3Cb%3E&url=" +
                           "%3Cimg%20src%3Dx%20onerror%3D%22window.__ran%3D1%22%3E%3Cb%3E"
                           "negrita%3C%2Fb%3E";
  auto w = open("main", page);
  ASSERT_TRUE(wait_until([&] { return shows(*w, page); })) << url_of(*w);
  // An unknown kind reads as the general one; the address is no web address to load again.
  EXPECT_EQ(parts(*w), expected_parts(ErrorPageKind::other, hostile));
  pump_for(300ms);
  EXPECT_EQ(value(*w, "[typeof window.__ran, document.getElementById('retry').disabled]"),
            json({"undefined", true}));
  // The main window grants local pages the bridge's commands; this one never gets the bridge.
  EXPECT_TRUE(calls().empty());
}

TEST_F(ErrorPageTest, OnlyLoadsThatFailShowIt) {
  auto w = open_ready("main", ORIGIN + "/test/probe");
  mark(*w);
  // A load given up for another one, and an address the application refuses to load.
  ASSERT_TRUE(w->load(ORIGIN + "/test/slow?ms=3000&next=/test/probe-frame"));
  pump_for(300ms);
  ASSERT_TRUE(w->load("file:///etc/hostname"));
  ASSERT_TRUE(w->load(ORIGIN + "/test/probe?despues=1"));
  EXPECT_TRUE(wait_until([&] {
    return value(*w, "[location.href, document.readyState]") ==
           json({ORIGIN + "/test/probe?despues=1", "complete"});
  })) << url_of(*w);
  pump_for(3500ms);  // past the moment the slow load would have answered
  EXPECT_EQ(url_of(*w), ORIGIN + "/test/probe?despues=1");

  ASSERT_TRUE(w->load(REFUSED));
  EXPECT_TRUE(wait_until([&] {
    return shows(*w, error_page_address(ErrorPageKind::no_connection, REFUSED));
  })) << url_of(*w);
}

TEST_F(ErrorPageTest, BackReturnsAndRetryLoadsTheAddressAgainWithoutPilingUpErrorPages) {
  const std::string first = ORIGIN + "/test/probe";
  auto w = open_ready("main", first);
  ASSERT_TRUE(focus(*w));

  // "Atrás" goes back to the page before.
  ASSERT_TRUE(w->load(REFUSED));
  const std::string refused_page = error_page_address(ErrorPageKind::no_connection, REFUSED);
  ASSERT_TRUE(wait_until([&] { return shows(*w, refused_page); })) << url_of(*w);
  EXPECT_EQ(value(*w, "[history.length, document.getElementById('back').disabled]"),
            json({2, false}));
  ASSERT_TRUE(click(*w, "#back"));
  // Loaded, not just on its way: the page is of another site than the error page, so it comes
  // back in a new process, and the service goes down next.
  EXPECT_TRUE(wait_until([&] { return shows(*w, first); })) << url_of(*w);

  // The service is down: the error page, and "Reintentar" while it still is.
  const std::string address = ORIGIN + "/admin/links";
  const std::string down_page = error_page_address(ErrorPageKind::no_connection, address);
  stand_in_->set_state(R"({"mode": "down"})");
  ASSERT_TRUE(w->load(address));
  ASSERT_TRUE(wait_until([&] { return shows(*w, down_page); })) << url_of(*w);
  const json entries = value(*w, "history.length");
  mark(*w);
  ASSERT_TRUE(click(*w, "#retry"));
  ASSERT_TRUE(wait_until([&] { return replaced(*w, down_page); })) << url_of(*w);
  EXPECT_EQ(value(*w, "history.length"), entries) << "the new error page took the old one's place";

  // Once the service answers, "Reintentar" loads the address in the error page's place.
  stand_in_->set_state(R"({"mode": "up"})");
  stand_in_->post("/log/clear");
  ASSERT_TRUE(click(*w, "#retry"));
  EXPECT_TRUE(wait_until([&] {
    return value(*w, "[location.href, document.readyState]") == json({address, "complete"});
  })) << url_of(*w);
  EXPECT_NE(stand_in_->get("/log").find("\"/admin/links\""), std::string::npos);
  EXPECT_EQ(value(*w, "history.length"), entries);
  eval(*w, "history.back()");
  EXPECT_TRUE(wait_until([&] { return url_of(*w) == first; })) << url_of(*w);
}

}  // namespace
}  // namespace pelmora::testing
