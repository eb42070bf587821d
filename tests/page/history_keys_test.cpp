// Back and forward with Alt+Left and Alt+Right and with the mouse's back and forward buttons,
// given as real key and button presses through the X server: the keys act in the window that has
// the keyboard, the buttons in the window under the pointer, and nothing happens where there is
// no history in that direction.

#include <nlohmann/json.hpp>

#include <string>

#include "core/base/config.hpp"
#include "engine_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string SERVICE(SERVICE_ORIGIN);

std::string page(const std::string& name) { return SERVICE + "/test/history?name=" + name; }

class HistoryKeysTest : public EngineTest {
 protected:
  // A window that went from page "uno" to page "dos".
  WindowPtr with_history(const std::string& label) {
    auto w = open_ready(label, page("uno"));
    if (!w) return nullptr;
    EXPECT_TRUE(w->load(page("dos")));
    EXPECT_TRUE(wait_until([&] { return loaded(*w, page("dos")); })) << url_of(*w);
    return w;
  }

  bool loaded(Window& w, const std::string& address) {
    return eval(w, "location.href + ' ' + document.readyState") ==
           json(address + " complete").dump();
  }

  bool key(const std::string& keys) { return xdotool("key --clearmodifiers " + keys); }

  // A key the page hears, pressed after keys: once the page has it, the window has acted on
  // everything pressed before, so a window still on its page, not loading, stayed there.
  bool stays_after(Window& w, const std::string& keys) {
    const std::string before = url_of(w);
    if (eval(w,
             "window.oido = ''; addEventListener('keydown', e => { "
             "if (e.key.length == 1) oido += e.key; }); 1") != "1") {
      return false;
    }
    if ((!keys.empty() && !key(keys)) || !key("z")) return false;
    if (!wait_until([&] { return eval(w, "window.oido") == json("z").dump(); }, 10s)) {
      ADD_FAILURE() << keys << ": the page never heard the key after it; now at " << url_of(w);
      return false;
    }
    return url_of(w) == before && !webkit_web_view_is_loading(gtk::GtkShell::web_view(w));
  }
};

TEST_F(HistoryKeysTest, AltLeftAndAltRightGoBackAndForthInTheFocusedWindow) {
  auto main = with_history("main");
  auto other = with_history("conv-3");
  ASSERT_TRUE(main && other);
  ASSERT_TRUE(focus(*other));

  ASSERT_TRUE(key("alt+Left"));
  EXPECT_TRUE(wait_until([&] { return loaded(*other, page("uno")); })) << url_of(*other);
  // No further back than the window's first page.
  EXPECT_TRUE(stays_after(*other, "alt+Left")) << url_of(*other);

  ASSERT_TRUE(key("alt+Right"));
  EXPECT_TRUE(wait_until([&] { return loaded(*other, page("dos")); })) << url_of(*other);
  EXPECT_TRUE(stays_after(*other, "alt+Right")) << url_of(*other);

  EXPECT_EQ(url_of(*main), page("dos")) << "the window without the keyboard stays";
}

TEST_F(HistoryKeysTest, TheMouseButtonsActInTheWindowUnderThePointer) {
  auto main = with_history("main");
  auto other = with_history("conv-3");
  ASSERT_TRUE(main && other);
  // The keyboard in one window, the pointer over the other's page.
  ASSERT_TRUE(focus(*main));
  ASSERT_TRUE(pointer_to(*other, 40, 300));
  GtkWidget* under = gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(*other)));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(under) != FALSE; }));

  ASSERT_TRUE(xdotool("click 8"));
  EXPECT_TRUE(wait_until([&] { return loaded(*other, page("uno")); })) << url_of(*other);
  ASSERT_TRUE(xdotool("click 9"));
  EXPECT_TRUE(wait_until([&] { return loaded(*other, page("dos")); })) << url_of(*other);
  ASSERT_TRUE(xdotool("click 8"));
  EXPECT_TRUE(wait_until([&] { return loaded(*other, page("uno")); })) << url_of(*other);
  // Nothing further back: another press is answered with nothing.
  ASSERT_TRUE(xdotool("click 8"));
  EXPECT_TRUE(stays_after(*main, "")) << url_of(*main);
  EXPECT_EQ(url_of(*other), page("uno"));
  EXPECT_FALSE(webkit_web_view_is_loading(gtk::GtkShell::web_view(*other)));

  EXPECT_EQ(url_of(*main), page("dos")) << "the focused window stays";
}

}  // namespace
}  // namespace pelmora::testing
