// The tools of every window in a pop-up that a page opened (a sign-in or payment page): its own
// find bar, progress line and link address, and back and forward with its own keys.

#include <glib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/config.hpp"
#include "gtk_find_bar.hpp"
#include "gtk_page_status.hpp"
#include "pop_up_fixture.hpp"

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);

std::string history(const std::string& name, const std::string& following = "") {
  std::string address = "/test/history?name=" + name;
  if (!following.empty()) {
    char* escaped = g_uri_escape_string(following.c_str(), nullptr, FALSE);
    address += std::string("&next=") + escaped;
    g_free(escaped);
  }
  return address;
}

using PopUpToolsTest = PopUpTest;

TEST_F(PopUpToolsTest, APopUpFindsWithItsOwnBarAndGoesBackWithItsOwnKeys) {
  const std::string first = ORIGIN + history("uno", history("dos"));
  char* escaped = g_uri_escape_string(first.c_str(), nullptr, FALSE);
  auto main = open_ready("main", ORIGIN + "/test/target?target=_blank&href=" + escaped);
  g_free(escaped);
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_until([&] { return !reports("ready").empty(); })) << "the box never showed";
  ASSERT_TRUE(click(*main, 50, 50));
  GtkWidget* pop_up = shown_pop_up("a link aimed at a new window");
  ASSERT_TRUE(pop_up);
  WebKitWebView* view = gtk::web_view_in(pop_up);
  const auto loaded = [&](WebKitWebView* v, const std::string& address) {
    return eval(v, "location.href + ' ' + document.readyState") ==
           json(address + " complete").dump();
  };
  ASSERT_TRUE(wait_until([&] { return loaded(view, first); }));
  EXPECT_TRUE(named_widget(pop_up, gtk::LOAD_PROGRESS_NAME));
  EXPECT_TRUE(named_widget(pop_up, gtk::LINK_ADDRESS_NAME));

  // Its own link, then back with its own key.
  ASSERT_TRUE(focus(pop_up));
  ASSERT_TRUE(pointer_to(view, 50, 50));
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(wait_until([&] { return loaded(view, ORIGIN + history("dos")); }));
  ASSERT_TRUE(xdotool("key --clearmodifiers alt+Left"));
  EXPECT_TRUE(wait_until([&] { return loaded(view, first); }));

  // The page's title and its introduction name it: two matches.
  GtkWidget* bar = named_widget(pop_up, gtk::FIND_BAR_NAME);
  GtkWidget* count = named_widget(pop_up, gtk::FIND_COUNT_NAME);
  ASSERT_TRUE(bar && count);
  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+f"));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(bar) != FALSE; }, 5s));
  ASSERT_TRUE(xdotool("type --delay 30 historial"));
  EXPECT_TRUE(wait_until(
      [&] { return std::string(gtk_label_get_text(GTK_LABEL(count))) == "1 de 2"; }, 10s))
      << gtk_label_get_text(GTK_LABEL(count));
  ASSERT_TRUE(xdotool("key --clearmodifiers Escape"));
  EXPECT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }, 5s));
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view)));
  // The application's own windows kept theirs closed.
  EXPECT_FALSE(gtk_widget_get_visible(named_widget(
      gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(*main))), gtk::FIND_BAR_NAME)));
}

}  // namespace
}  // namespace pelmora::testing
