// Find in page, driven by real key presses through the X server as a person types them: the
// count and the place of the selected match, steps forward and back round the ends, no match,
// and Escape giving the page its keyboard back.

#include <nlohmann/json.hpp>

#include <string>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"
#include "gtk_find_bar.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string PAGE_ADDRESS = std::string(SERVICE_ORIGIN) + "/admin/candidatos";

// "casa" three times in three cases, each in a paragraph of its own, and a text box.
const char* const WORDS_PAGE = R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<style>body { margin: 0; font: 20px sans-serif }
input { position: fixed; left: 20px; top: 300px; width: 300px; height: 40px; font: 20px sans-serif }
</style></head>
<body><p id="uno">Una casa.</p><p id="dos">Otra CASA grande.</p><p id="tres">La última Casa.</p>
<p id="nada">Nada más.</p><input id="campo" aria-label="Campo"></body></html>)html";

class FindBarTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    window_ = open("main", "about:blank");
    view_ = gtk::GtkShell::web_view(*window_);
    webkit_web_view_load_alternate_html(view_, WORDS_PAGE, PAGE_ADDRESS.c_str(),
                                        PAGE_ADDRESS.c_str());
    ASSERT_TRUE(wait_until([&] {
      return eval(*window_, "[location.href, document.readyState].join(' ')") ==
             json(PAGE_ADDRESS + " complete").dump();
    })) << url_of(*window_);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    bar_ = named_widget(top, gtk::FIND_BAR_NAME);
    entry_ = named_widget(top, gtk::FIND_ENTRY_NAME);
    count_ = named_widget(top, gtk::FIND_COUNT_NAME);
    ASSERT_TRUE(bar_ && entry_ && count_);
    ASSERT_FALSE(gtk_widget_get_visible(bar_)) << "the bar waits for its key";
    ASSERT_TRUE(focus(*window_));
    ASSERT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_)));
  }

  bool key(const std::string& keys) { return xdotool("key --clearmodifiers " + keys); }
  bool type(const std::string& text) { return xdotool("type --delay 30 " + text); }

  std::string count() { return gtk_label_get_text(GTK_LABEL(count_)); }
  // The paragraph of the page's selection, which is where the engine put the match it shows.
  std::string selected() {
    return json::parse(eval(*window_,
                            "(s => s.rangeCount && s.toString() ? "
                            "s.anchorNode.parentElement.id + ':' + s.toString() : '')"
                            "(getSelection())"),
                       nullptr, false)
        .get<std::string>();
  }
  // Waits until the bar counts that and the page shows that match selected.
  bool shows(const std::string& expected_count, const std::string& expected_selection) {
    return wait_until([&] { return count() == expected_count && selected() == expected_selection; },
                      10s);
  }

  bool open_and_type(const std::string& text) {
    return key("ctrl+f") &&
           wait_until([&] { return gtk_widget_get_visible(bar_) && gtk_widget_has_focus(entry_); },
                      5s) &&
           type(text);
  }

  WindowPtr window_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
};

TEST_F(FindBarTest, CountsTheMatchesAndStepsRoundThemWithEveryKey) {
  ASSERT_TRUE(open_and_type("casa"));
  ASSERT_TRUE(shows("1 de 3", "uno:casa")) << count() << " / " << selected();

  // Each key of the bar and of the window in turn, forward and back round both ends.
  struct Step {
    const char* keys;
    const char* count;
    const char* selection;
  };
  const Step steps[] = {
      {"Return", "2 de 3", "dos:CASA"},        {"F3", "3 de 3", "tres:Casa"},
      {"ctrl+g", "1 de 3", "uno:casa"},        {"shift+F3", "3 de 3", "tres:Casa"},
      {"ctrl+shift+g", "2 de 3", "dos:CASA"},  {"shift+Return", "1 de 3", "uno:casa"},
      {"shift+Return", "3 de 3", "tres:Casa"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(key(s.keys));
    EXPECT_TRUE(shows(s.count, s.selection)) << s.keys << ": " << count() << " / " << selected();
  }

  // The bar's buttons do the same.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  GtkWidget* next = nullptr;
  GtkWidget* previous = nullptr;
  GList* parts = gtk_container_get_children(GTK_CONTAINER(bar_));
  for (GList* p = parts; p; p = p->next) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(p->data)));
    if (g_strcmp0(name, "Siguiente") == 0) next = GTK_WIDGET(p->data);
    if (g_strcmp0(name, "Anterior") == 0) previous = GTK_WIDGET(p->data);
  }
  g_list_free(parts);
  ASSERT_TRUE(next && previous);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(next), "Siguiente");
  ASSERT_TRUE(click_widget(next));
  EXPECT_TRUE(shows("1 de 3", "uno:casa")) << count() << " / " << selected();
  ASSERT_TRUE(click_widget(previous));
  EXPECT_TRUE(shows("3 de 3", "tres:Casa")) << count() << " / " << selected();
  EXPECT_EQ(top, gtk_widget_get_toplevel(bar_));

  // The word typed anew, with the last match selected: the count starts again at the top of the
  // page, and so does the engine.
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type("casa"));
  EXPECT_TRUE(shows("1 de 3", "uno:casa")) << count() << " / " << selected();
  ASSERT_TRUE(key("F3"));
  EXPECT_TRUE(shows("2 de 3", "dos:CASA")) << count() << " / " << selected();
}

TEST_F(FindBarTest, AWordNotOnThePageSaysSoAndANewWordCountsAfresh) {
  ASSERT_TRUE(open_and_type("casa"));
  ASSERT_TRUE(shows("1 de 3", "uno:casa")) << count();
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(shows("2 de 3", "dos:CASA")) << count();

  // Typing on: "casas" is nowhere.
  ASSERT_TRUE(type("s"));
  ASSERT_TRUE(wait_until([&] { return count() == "Sin resultados"; }, 10s)) << count();
  EXPECT_TRUE(
      gtk_style_context_has_class(gtk_widget_get_style_context(entry_), GTK_STYLE_CLASS_ERROR));
  // Steps with no match go nowhere and say the same.
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(key("F3"));
  ASSERT_TRUE(wait_until([&] { return count() == "Sin resultados"; }, 5s)) << count();

  // Another word starts from the top of the page again.
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type("nada"));
  EXPECT_TRUE(shows("1 de 1", "nada:Nada")) << count() << " / " << selected();
  EXPECT_FALSE(
      gtk_style_context_has_class(gtk_widget_get_style_context(entry_), GTK_STYLE_CLASS_ERROR));
}

TEST_F(FindBarTest, EscapeClosesTheBarAndGivesThePageTheKeyboardBack) {
  ASSERT_TRUE(eval(*window_,
                   "window.keys = ''; addEventListener('keydown', e => { "
                   "if (e.key.length == 1) keys += e.key; }); 1") == "1");
  ASSERT_TRUE(open_and_type("casa"));
  ASSERT_TRUE(shows("1 de 3", "uno:casa")) << count();
  // The page heard none of what went into the bar.
  EXPECT_EQ(eval(*window_, "keys"), json("").dump());

  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar_); }, 5s));
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_)));
  ASSERT_TRUE(key("x"));
  EXPECT_TRUE(wait_until([&] { return eval(*window_, "keys") == json("x").dump(); }, 5s))
      << eval(*window_, "keys");

  // Opened again, it searches what it held.
  ASSERT_TRUE(key("ctrl+f"));
  EXPECT_TRUE(shows("1 de 3", "uno:casa")) << count() << " / " << selected();
}

// Ctrl+F while typing in the page's own text box opens the bar, as in browsers, and takes no
// letter from the box; with nothing found, Escape brings the keyboard back into the box.
TEST_F(FindBarTest, CtrlFFromAPageTextBoxOpensTheBarAndEscapeReturnsToTheBox) {
  ASSERT_TRUE(click_on(*window_, "#campo"));
  ASSERT_TRUE(wait_until(
      [&] { return eval(*window_, "document.activeElement.id") == json("campo").dump(); }, 5s));
  ASSERT_TRUE(type("ab"));
  ASSERT_TRUE(open_and_type("zzz"));
  ASSERT_TRUE(wait_until([&] { return count() == "Sin resultados"; }, 10s)) << count();
  EXPECT_EQ(eval(*window_, "document.querySelector('#campo').value"), json("ab").dump());

  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar_); }, 5s));
  ASSERT_TRUE(type("c"));
  EXPECT_TRUE(wait_until(
      [&] {
        return eval(*window_, "document.querySelector('#campo').value") == json("abc").dump();
      },
      5s))
      << eval(*window_, "document.querySelector('#campo').value");
}

}  // namespace
}  // namespace pelmora::testing
