// The window-kind prelude: present in every top-level document before its own scripts, never in
// embedded frames.

#include <clocale>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

// Reads the page's side through eval and the native side through GTK. Script checks wait for a
// finished document first, since an evaluation made too early would answer from the previous one.
// The colour checks keep the service hanging, so what they measure cannot come from the page. Each
// test opens its own windows by label, and the label decides which kind is expected.
const std::string ORIGIN(SERVICE_ORIGIN);

class InjectionTest : public EngineTest {
 protected:
  // eval answers in JSON, so strings keep their quotes in the comparison. The second condition
  // rejects a finished document that is not the probe page.
  bool loaded(Window& w) {
    return eval(w, "document.readyState") == "\"complete\"" &&
           eval(w, "typeof window.__seenAtParse") == "\"object\"";
  }
};

TEST_F(InjectionTest, KindIsSetBeforeThePagesOwnScriptsInTopFramesOnly) {
  struct Case {
    const char* label;
    const char* kind;
  };
  // The match is exact and case-sensitive: "Main" differs from "main" in one letter and counts as
  // a conversation.
  for (const Case c : {Case{"main", "\"main\""}, Case{"conv-42", "\"conversation\""},
                       Case{"Main", "\"conversation\""}}) {
    auto w = open(c.label, ORIGIN + "/test/probe");
    ASSERT_TRUE(wait_for_url(*w, ORIGIN + "/test/probe"));
    ASSERT_TRUE(wait_until([&] { return loaded(*w); })) << url_of(*w);
    EXPECT_EQ(eval(*w, "window.__seenAtParse.pelWin"), c.kind) << c.label;
    EXPECT_EQ(eval(*w, "window.__pelWin"), c.kind) << c.label;
    // A new iframe first holds about:blank, which may already be complete; checking the path as
    // well rules it out.
    ASSERT_TRUE(wait_until([&] {
      return eval(*w,
                  "(f => f.location.pathname + ' ' + f.document.readyState)"
                  "(document.getElementById('same').contentWindow)") ==
             "\"/test/probe-frame complete\"";
    }));
    EXPECT_EQ(eval(*w, "document.getElementById('same').contentWindow.__seenAtParse.pelWin"),
              "null")
        << c.label;
    EXPECT_EQ(eval(*w, "typeof document.getElementById('same').contentWindow.__pelWin"),
              "\"undefined\"");
    (void)w->close();
    wait_until([&] { return !shell_->window(c.label); });
  }
}

TEST_F(InjectionTest, WindowAndViewAreCreamBeforeAnyPagePaints) {
  stand_in_->set_state(R"({"mode": "hang"})");  // the page never arrives
  auto w = open("conv-3", ORIGIN + "/admin");
  GdkRGBA colour{};
  webkit_web_view_get_background_color(gtk::GtkShell::web_view(*w), &colour);
  // GDK channels run from 0 to 1. 251 / 255 is about 0.9843, and rounding keeps a product like
  // 250.9999 from reading as 250.
  EXPECT_EQ(std::lround(colour.red * 255), 251);
  EXPECT_EQ(std::lround(colour.green * 255), 244);
  EXPECT_EQ(std::lround(colour.blue * 255), 236);
  EXPECT_EQ(colour.alpha, 1.0);
}

// The window's own colour is a style sheet with a decimal alpha: a locale that writes decimal
// commas must not break it.
TEST_F(InjectionTest, TheWindowIsCreamInEveryLocale) {
  stand_in_->set_state(R"({"mode": "hang"})");
  // A null locale only queries. The name is copied because later setlocale calls may overwrite the
  // returned buffer.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const std::pair<const char*, const char*> cases[] = {{"C", "0.5"}, {"es_ES.UTF-8", "0,5"}};
  int n = 0;
  for (const auto& [locale, half] : cases) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, locale), nullptr)
        << locale << " is missing; scripts/setup.sh makes it";
    char decimal[8];
    std::snprintf(decimal, sizeof decimal, "%.1f", 0.5);
    ASSERT_STREQ(decimal, half) << "the locale must really write numbers its own way";
    // A new window per locale, so its style is made while that locale is in force.
    auto w = open("conv-" + std::to_string(++n), ORIGIN + "/admin");
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(*w)));
    GdkRGBA* colour = nullptr;
    // GTK allocates the colour it returns, so it is freed below.
    gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL,
                          "background-color", &colour, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(std::lround(colour->red * 255), 251) << locale;
    EXPECT_EQ(std::lround(colour->green * 255), 244) << locale;
    EXPECT_EQ(std::lround(colour->blue * 255), 236) << locale;
    EXPECT_EQ(colour->alpha, 1.0) << locale;
    gdk_rgba_free(colour);
    (void)w->close();
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST_F(InjectionTest, EveryNewDocumentGetsThePreludeAgain) {
  auto w = open("conv-5", ORIGIN + "/admin");
  ASSERT_TRUE(wait_for_url(*w, ORIGIN + "/admin"));
  ASSERT_TRUE(wait_until([&] { return eval(*w, "document.readyState") == "\"complete\""; }));
  eval(*w, "location.href = '" + ORIGIN + "/test/probe?again'");
  ASSERT_TRUE(wait_for_url(*w, ORIGIN + "/test/probe?again")) << url_of(*w);
  ASSERT_TRUE(wait_until([&] { return loaded(*w); }));
  EXPECT_EQ(eval(*w, "window.__seenAtParse.pelWin"), "\"conversation\"");
  eval(*w, "window.__reloadMark = 1; location.reload()");
  // The old document still passes loaded() until the reload takes hold; only a new window object
  // lacks the mark.
  ASSERT_TRUE(wait_until([&] { return eval(*w, "window.__reloadMark") != "1" && loaded(*w); }));
  EXPECT_EQ(eval(*w, "window.__seenAtParse.pelWin"), "\"conversation\"");
}

}  // namespace
}  // namespace pelmora::testing
