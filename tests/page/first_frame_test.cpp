// A window comes onto the screen with its first page: not while the page is still on its way
// (which the test holds at the stand-in), at once when the user asks for it, and after a short
// wait when the page never comes.

#include <nlohmann/json.hpp>

#include <string>

#include "core/base/config.hpp"
#include "core/base/windows.hpp"
#include "core/commands/conversations.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class FirstFrameTest : public EngineTest {
 protected:
  // Made as the application makes it, without the fixture's wait for the window to appear.
  WindowPtr make(const std::string& url) {
    auto made = create_window(*shell_, "main", url, "Prueba", 1360, 880);
    if (!made) throw std::runtime_error("create_window: " + made.error().message);
    return *made;
  }

  static GtkWidget* top(Window& window) {
    return gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(window)));
  }

  static bool mapped(Window& window) { return gtk_widget_get_mapped(top(window)) != FALSE; }

  // The page's own heading, read from what the X server shows in the window: the first
  // paragraphs' dark text on the page's light background.
  static bool shows_text(Window& window) {
    GtkWidget* t = top(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(t), 0, 0,
                                                 gtk_widget_get_allocated_width(t),
                                                 gtk_widget_get_allocated_height(t) / 2);
    if (!shot) return false;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    bool dark = false;
    for (int y = 0; y < gdk_pixbuf_get_height(shot) && !dark; ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot) && !dark; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        dark = p[0] < 80 && p[1] < 80 && p[2] < 80;
      }
    }
    g_object_unref(shot);
    return dark;
  }
};

TEST_F(FirstFrameTest, AWindowAppearsOnceItsFirstPageHasComeAndShowsIt) {
  auto w = make(HELD_PAGE);
  EXPECT_FALSE(mapped(*w)) << "nothing of the page has come yet";
  const int index = held_index();
  ASSERT_GE(index, 0) << "the stand-in never held the page";
  release(index, "whole");
  ASSERT_TRUE(wait_until([&] { return mapped(*w); }, 5s));
  EXPECT_TRUE(wait_until([&] { return shows_text(*w); }, 5s)) << "the page's text on screen";
}

TEST_F(FirstFrameTest, AWindowWhosePageNeverComesStillAppears) {
  auto w = make(HELD_PAGE);
  const int index = held_index();
  ASSERT_GE(index, 0) << "the stand-in never held the page";
  ASSERT_TRUE(wait_until([&] { return mapped(*w); }, 5s));
  EXPECT_TRUE(webkit_web_view_is_loading(gtk::GtkShell::web_view(*w)))
      << "it appeared while its page was still on its way";
  release(index, "whole");
}

TEST_F(FirstFrameTest, AskedForAWindowShowsAtOnceAndWhereItWasPut) {
  auto w = make(HELD_PAGE);
  ASSERT_TRUE(w->show());
  EXPECT_TRUE(mapped(*w)) << "the user asked for it (a second launch, a notification)";

  // Put back where it was at the last run, a window still waits for its page, then shows there.
  auto other = create_window(*shell_, conversation_label(7), HELD_PAGE, "Prueba", 560, 820);
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->restore_geometry({.width = 600, .height = 700, .x = 40, .y = 60}));
  EXPECT_FALSE(mapped(**other));
  ASSERT_TRUE(wait_until([&] { return mapped(**other); }, 5s));
  const auto size = [&] {
    const auto geometry = (*other)->geometry();
    return geometry ? std::pair(geometry->width, geometry->height) : std::pair(0.0, 0.0);
  };
  EXPECT_TRUE(wait_until([&] { return size() == std::pair(600.0, 700.0); }, 5s))
      << size().first << "x" << size().second;
  for (const auto& entry : json::parse(stand_in_->get("/held"))) {
    if (entry["step"] == "held") release(entry["index"].get<int>(), "whole");
  }
}

}  // namespace
}  // namespace pelmora::testing
