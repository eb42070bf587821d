// The pages' zoom with the real engine: real key presses and wheel turns through the X server
// zoom every application window, a window made later starts at the level, and the pop-ups that
// pages open stay at 100 %.

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

#include "core/base/config.hpp"
#include "gtk_zoom.hpp"
#include "pop_up_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string ORIGIN(SERVICE_ORIGIN);

class ZoomTest : public PopUpTest {
 protected:
  void SetUp() override {
    PopUpTest::SetUp();
    delegate_->app.on_zoom(*shell_, ZoomChange::reset);
  }
  void TearDown() override {
    delegate_->app.on_zoom(*shell_, ZoomChange::reset);
    PopUpTest::TearDown();
  }

  static double level_of(WebKitWebView* view) { return webkit_web_view_get_zoom_level(view); }
  static double level_of(Window& window) { return level_of(gtk::GtkShell::web_view(window)); }

  // The width the page lays itself out in, in CSS pixels.
  double layout_width(WebKitWebView* view) {
    return nlohmann::json::parse(eval(view, "document.documentElement.clientWidth")).get<double>();
  }

  // Every application window ends up at level, and its page is laid out that much narrower.
  void expect_windows_at(double level, const std::vector<std::pair<WindowPtr, double>>& windows) {
    for (const auto& [window, full_width] : windows) {
      WebKitWebView* view = gtk::GtkShell::web_view(*window);
      EXPECT_TRUE(wait_until([&] { return level_of(view) == level; }, 5s))
          << window->label() << " at " << level_of(view) << ", not " << level;
      EXPECT_TRUE(
          wait_until([&] { return std::abs(layout_width(view) - full_width / level) <= 1.5; }, 5s))
          << window->label() << " lays out " << layout_width(view) << " of " << full_width;
    }
  }

  bool key(Window& window, const std::string& keys) {
    return focus(window) && xdotool("key --clearmodifiers " + keys);
  }
  bool wheel(Window& window, int button) {
    return pointer_to(window, 200, 200) && xdotool("keydown ctrl") &&
           xdotool("click " + std::to_string(button)) && xdotool("keyup ctrl");
  }
};

TEST(ZoomKeyTest, ControlWithThePlatformsZoomKeysAndNothingElse) {
  constexpr auto CTRL = GDK_CONTROL_MASK;
  constexpr auto SHIFT = GDK_SHIFT_MASK;
  constexpr auto NUM_LOCK = GDK_MOD2_MASK;
  struct Case {
    guint keyval;
    unsigned state;
    std::optional<ZoomChange> change;
  };
  const Case cases[] = {
      {GDK_KEY_plus, CTRL, ZoomChange::in},
      {GDK_KEY_plus, CTRL | SHIFT, ZoomChange::in},  // Shift and = on a US layout
      {GDK_KEY_equal, CTRL, ZoomChange::in},
      {GDK_KEY_equal, CTRL | SHIFT, ZoomChange::in},  // Shift and 0 on a Spanish layout
      {GDK_KEY_KP_Add, CTRL | NUM_LOCK, ZoomChange::in},
      {GDK_KEY_minus, CTRL, ZoomChange::out},
      {GDK_KEY_underscore, CTRL | SHIFT, ZoomChange::out},
      {GDK_KEY_KP_Subtract, CTRL, ZoomChange::out},
      {GDK_KEY_KP_0, CTRL | NUM_LOCK, ZoomChange::reset},
      {GDK_KEY_KP_Insert, CTRL, ZoomChange::reset},  // the same key without Num Lock
      {GDK_KEY_0, CTRL, std::nullopt},               // the menu's "Ventana principal"
      {GDK_KEY_parenright, CTRL | SHIFT, std::nullopt},
      {GDK_KEY_plus, 0, std::nullopt},
      {GDK_KEY_plus, SHIFT, std::nullopt},
      {GDK_KEY_minus, CTRL | GDK_MOD1_MASK, std::nullopt},
      {GDK_KEY_plus, CTRL | GDK_SUPER_MASK, std::nullopt},
      {GDK_KEY_plus, CTRL | GDK_MOD4_MASK, std::nullopt},  // Super as X sends it
      {GDK_KEY_minus, CTRL | GDK_LOCK_MASK, ZoomChange::out},
      {GDK_KEY_KP_0, NUM_LOCK, std::nullopt},
      {GDK_KEY_a, CTRL, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk::zoom_key(c.keyval, static_cast<GdkModifierType>(c.state)), c.change)
        << gdk_keyval_name(c.keyval) << " with " << c.state;
  }
}

TEST_F(ZoomTest, KeysAndTheWheelZoomEveryApplicationWindowAndNoPopUp) {
  auto main =
      open_ready("main", ORIGIN + "/test/target?target=_blank&href=" + ORIGIN + "/admin/links");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_until([&] { return !reports("ready").empty(); })) << "the box never showed";
  auto conv = open_ready("conv-7", ORIGIN + "/admin/conversations/7");
  ASSERT_TRUE(conv);
  // Off the main window, so that each is under the pointer where the test aims at it.
  ASSERT_TRUE(conv->move_to({1360, 0}));
  const double main_width = layout_width(gtk::GtkShell::web_view(*main));
  const double conv_width = layout_width(gtk::GtkShell::web_view(*conv));
  const std::vector<std::pair<WindowPtr, double>> both{{main, main_width}, {conv, conv_width}};

  struct Step {
    const char* what;
    std::function<bool()> act;
    double level;
  };
  const Step steps[] = {
      {"Control and plus in the main window", [&] { return key(*main, "ctrl+plus"); }, 1.1},
      {"Control and = in the conversation", [&] { return key(*conv, "ctrl+equal"); }, 1.25},
      {"the keypad's plus", [&] { return key(*main, "ctrl+KP_Add"); }, 1.5},
      {"Control and minus", [&] { return key(*conv, "ctrl+minus"); }, 1.25},
      {"the keypad's minus", [&] { return key(*main, "ctrl+KP_Subtract"); }, 1.1},
      {"the wheel up over the conversation", [&] { return wheel(*conv, 4); }, 1.25},
      {"the wheel down over the main window", [&] { return wheel(*main, 5); }, 1.1},
      {"the keypad's 0", [&] { return key(*conv, "ctrl+KP_0"); }, 1.0},
      {"Control and minus at 100 %", [&] { return key(*main, "ctrl+minus"); }, 0.9},
      {"the keypad's 0 again", [&] { return key(*main, "ctrl+KP_0"); }, 1.0},
      {"Control and plus twice", [&] { return key(*main, "ctrl+plus") && key(*main, "ctrl+plus"); },
       1.25},
      // The main row's 0 is the menu's "Ventana principal", never the zoom's.
      {"Control and the main row's 0", [&] { return key(*conv, "ctrl+0"); }, 1.25},
      {"the wheel without Control",
       [&] { return pointer_to(*main, 200, 200) && xdotool("click 5"); }, 1.25},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.act());
    expect_windows_at(step.level, both);
  }
  pump_for(300ms);
  EXPECT_EQ(level_of(*main), 1.25);

  // A window made now starts at the level.
  auto later = open("conv-8", ORIGIN + "/admin/conversations/8");
  EXPECT_EQ(level_of(*later), 1.25);
  ASSERT_TRUE(later->move_to({1360, 0}));

  // A pop-up of the page stays at 100 %, and the wheel with Control over it zooms nothing.
  eval(*main, "scrollTo(0, 0)");
  ASSERT_TRUE(wait_until([&] { return eval(*main, "scrollY") == "0"; }));
  ASSERT_TRUE(click(*main, 50, 50));
  GtkWidget* pop_up = shown_pop_up("a link aimed at a new window");
  ASSERT_TRUE(pop_up);
  auto* pop_up_view = gtk::web_view_in(pop_up);
  EXPECT_TRUE(wait_until([&] { return address_of(pop_up) == ORIGIN + "/admin/links"; }));
  EXPECT_EQ(level_of(pop_up_view), 1.0);
  ASSERT_TRUE(pointer_to(pop_up_view, 100, 100));
  ASSERT_TRUE(xdotool("keydown ctrl") && xdotool("click 4") && xdotool("keyup ctrl"));
  pump_for(500ms);
  EXPECT_EQ(level_of(pop_up_view), 1.0);
  EXPECT_EQ(level_of(*main), 1.25);
  EXPECT_EQ(level_of(*later), 1.25);
}

// What a touchpad sends: scrolling in fractions of a notch, each a smooth scroll event of the
// toolkit's with its distance. Given to the view as the toolkit gives it a real one.
void scroll(WebKitWebView* view, double delta_y, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  event->scroll.delta_y = delta_y;
  event->scroll.state = state;
  event->scroll.x = event->scroll.y = 100;
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

TEST_F(ZoomTest, ATouchpadZoomsByWholeNotchesOfItsScrolling) {
  auto main = open_ready("main", ORIGIN + "/admin");
  ASSERT_TRUE(main);
  WebKitWebView* view = gtk::GtkShell::web_view(*main);
  struct Step {
    double delta_y;
    unsigned state;
    double level;  // after the step
  };
  const Step steps[] = {
      {-0.4, GDK_CONTROL_MASK, 1.0},  // upwards, less than a notch so far
      {-0.4, GDK_CONTROL_MASK, 1.0},
      {-0.4, GDK_CONTROL_MASK, 1.1},   // a whole notch: one step, 0.2 left over
      {-0.7, GDK_CONTROL_MASK, 1.1},   // 0.9
      {-0.1, GDK_CONTROL_MASK, 1.25},  // a notch again
      {-2.0, GDK_CONTROL_MASK, 1.75},  // two notches at once: two steps
      {0.5, GDK_CONTROL_MASK, 1.75},   // the other way starts afresh
      {0.5, GDK_CONTROL_MASK, 1.5},
      {-3.0, 0, 1.5},                                 // without Control the page scrolls
      {-3.0, GDK_CONTROL_MASK | GDK_MOD1_MASK, 1.5},  // and with Alt too
      {1.0, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 1.25},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.delta_y) + " with " + std::to_string(step.state));
    scroll(view, step.delta_y, static_cast<GdkModifierType>(step.state));
    EXPECT_EQ(level_of(view), step.level);
  }
}

}  // namespace
}  // namespace pelmora::testing
