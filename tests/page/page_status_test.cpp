// What a window says of its page over it: the progress line of a load that the test holds at
// the stand-in for as long as it likes, and the address of the link under the real pointer.

#include <nlohmann/json.hpp>

#include <string>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"
#include "gtk_page_status.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string SERVICE(SERVICE_ORIGIN);

class PageStatusTest : public EngineTest {
 protected:
  GtkWidget* part(Window& window, const char* name) {
    return named_widget(gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(window))), name);
  }
};

// Records whether the line showed at the moments the engine reports the load's start and end:
// handlers connected after the window's own see what the window made of each event.
struct LoadWatch {
  GtkWidget* line = nullptr;
  bool shown_at_start = true;
  bool shown_at_end = true;
  bool ended = false;
};

void watch_load(WebKitWebView* view, LoadWatch& watch) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto& w = *static_cast<LoadWatch*>(p);
                     if (event == WEBKIT_LOAD_STARTED) {
                       w.shown_at_start = gtk_widget_get_visible(w.line);
                     }
                   }),
                   &watch);
  g_signal_connect(view, "notify::is-loading",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer p) {
                     auto& w = *static_cast<LoadWatch*>(p);
                     if (webkit_web_view_is_loading(v)) return;
                     w.shown_at_end = gtk_widget_get_visible(w.line);
                     w.ended = true;
                   }),
                   &watch);
}

TEST_F(PageStatusTest, ALongLoadShowsTheLineUnderTheMenuUntilItEnds) {
  auto w = open_ready("main", SERVICE + "/test/probe");
  ASSERT_TRUE(w);
  WebKitWebView* view = gtk::GtkShell::web_view(*w);
  GtkWidget* line = part(*w, gtk::LOAD_PROGRESS_NAME);
  ASSERT_TRUE(line && GTK_IS_PROGRESS_BAR(line));
  EXPECT_FALSE(gtk_widget_get_visible(line)) << "a page that has loaded shows no line";

  LoadWatch watch{line};
  watch_load(view, watch);
  ASSERT_TRUE(w->load(HELD_PAGE));
  const int index = held_index();
  ASSERT_GE(index, 0) << "the stand-in never held the page";
  EXPECT_FALSE(watch.shown_at_start) << "the line waits a moment before it shows";
  // The load lasts: the line shows, at the top of the window's content, over the whole width.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(line) != FALSE; }));
  const double at_first = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(line));
  EXPECT_GT(at_first, 0.0);
  EXPECT_LT(at_first, 1.0);
  ASSERT_TRUE(wait_until(
      [&] { return gtk_widget_get_mapped(line) && gtk_widget_get_allocated_width(line) > 1; }));
  int x = -1, y = -1;
  ASSERT_TRUE(gtk_widget_translate_coordinates(line, GTK_WIDGET(view), 0, 0, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(gtk_widget_get_allocated_width(line), gtk_widget_get_allocated_width(GTK_WIDGET(view)));
  EXPECT_LE(gtk_widget_get_allocated_height(line), 6);

  // Half the page: the line follows the engine's estimate.
  release(index, "partial");
  ASSERT_TRUE(wait_until([&] {
    return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(line)) > at_first;
  })) << gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(line));
  EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(line)),
            webkit_web_view_get_estimated_load_progress(view));
  EXPECT_TRUE(gtk_widget_get_visible(line));

  release(index, "whole");
  ASSERT_TRUE(wait_until([&] { return watch.ended; }));
  EXPECT_FALSE(watch.shown_at_end) << "the line goes as the load ends";
  EXPECT_EQ(eval(*w, "document.title"), json("Página lenta").dump());
  g_signal_handlers_disconnect_by_data(view, &watch);
}

TEST_F(PageStatusTest, TheLineGoesWhenTheLoadFails) {
  for (const char* step : {"held", "partial"}) {
    SCOPED_TRACE(std::string("broken after ") + step);
    stand_in_->post("/log/clear");
    auto w = open_ready("main", SERVICE + "/test/probe");
    ASSERT_TRUE(w);
    WebKitWebView* view = gtk::GtkShell::web_view(*w);
    GtkWidget* line = part(*w, gtk::LOAD_PROGRESS_NAME);
    ASSERT_TRUE(line);
    LoadWatch watch{line};
    watch_load(view, watch);
    ASSERT_TRUE(w->load(HELD_PAGE));
    const int index = held_index();
    ASSERT_GE(index, 0);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(line) != FALSE; }));
    if (std::string(step) == "partial") release(index, "partial");
    release(index, "broken");
    // A connection broken before any answer is tried again by the engine's network stack, as
    // browsers do: the test breaks each try.
    ASSERT_TRUE(wait_until([&] {
      if (watch.ended) return true;
      for (const auto& entry : json::parse(stand_in_->get("/held"))) {
        if (entry["step"] == "held") release(entry["index"].get<int>(), "broken");
      }
      return false;
    }));
    EXPECT_FALSE(watch.shown_at_end);
    // Whatever the window shows after (its error page, or what had arrived), no line stays.
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_FALSE(gtk_widget_get_visible(line));
    g_signal_handlers_disconnect_by_data(view, &watch);
    (void)w->close();
    ASSERT_TRUE(wait_until([] { return shell_->windows().empty(); }));
  }
}

// A link at a known place of the page, with an address that has characters markup would take.
const char* const LINK_PAGE = R"html(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<style>body { margin: 0 } a { position: fixed; left: 0; top: 0; width: 300px; height: 100px;
display: block; background: #eee }</style></head>
<body><a id="enlace" href="/admin/conversations?nombre=<b>Ana</b>&amp;x=1">Conversaciones</a>
</body></html>)html";

TEST_F(PageStatusTest, HoveringALinkShowsItsAddressUntilThePointerLeavesIt) {
  auto w = open("main", "about:blank");
  WebKitWebView* view = gtk::GtkShell::web_view(*w);
  const std::string address = SERVICE + "/admin/enlaces";
  webkit_web_view_load_alternate_html(view, LINK_PAGE, address.c_str(), address.c_str());
  ASSERT_TRUE(wait_until([&] {
    return eval(*w, "[location.href, document.readyState].join(' ')") ==
           json(address + " complete").dump();
  }));
  GtkWidget* box = part(*w, gtk::LINK_ADDRESS_NAME);
  ASSERT_TRUE(box);
  const std::string href =
      json::parse(eval(*w, "document.querySelector('#enlace').href")).get<std::string>();
  ASSERT_NE(href.find("Ana"), std::string::npos) << href;
  const auto label_text = [&] {
    GtkWidget* label = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    if (children) label = GTK_WIDGET(children->data);
    g_list_free(children);
    return std::string(label ? gtk_label_get_text(GTK_LABEL(label)) : "");
  };
  const auto shown = [&] { return gtk_widget_get_visible(box) != FALSE; };

  ASSERT_TRUE(focus(*w));
  ASSERT_TRUE(pointer_to(*w, 600, 400));
  pump_for(100ms);
  EXPECT_FALSE(shown());

  // Onto the link: its whole address, as plain text, at the bottom left of the page.
  ASSERT_TRUE(pointer_to(*w, 150, 50));
  ASSERT_TRUE(wait_until([&] { return shown() && label_text() == href; })) << label_text();
  ASSERT_TRUE(wait_until(
      [&] { return gtk_widget_get_mapped(box) && gtk_widget_get_allocated_width(box) > 1; }));
  int x = -1, y = -1;
  ASSERT_TRUE(gtk_widget_translate_coordinates(box, GTK_WIDGET(view), 0, 0, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y + gtk_widget_get_allocated_height(box),
            gtk_widget_get_allocated_height(GTK_WIDGET(view)));
  EXPECT_LT(gtk_widget_get_allocated_width(box), gtk_widget_get_allocated_width(GTK_WIDGET(view)));

  // Off the link, on the page: it goes.
  ASSERT_TRUE(pointer_to(*w, 600, 400));
  EXPECT_TRUE(wait_until([&] { return !shown(); }));

  // Back on it, then out of the window altogether: it goes too.
  ASSERT_TRUE(pointer_to(*w, 150, 50));
  ASSERT_TRUE(wait_until(shown));
  ASSERT_TRUE(pointer_to(*w, -20, -20));
  EXPECT_TRUE(wait_until([&] { return !shown(); }));
}

}  // namespace
}  // namespace pelmora::testing
