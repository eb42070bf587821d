// New windows that pages ask for, in the real engine: where a pop-up appears and how large, as
// the X server has it; which requests made without a click still open windows; and what reaches
// the desktop's default handler.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "core/base/config.hpp"
#include "pop_up_fixture.hpp"
#include "url_recorder.hpp"

// Last: the X headers define words that the test framework uses as names.
#include <gdk/gdkx.h>

namespace pelmora::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string ORIGIN(SERVICE_ORIGIN);

struct XGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const XGeometry& g) {
  return out << "(" << g.x << ", " << g.y << ") " << g.width << "x" << g.height;
}

// Where a top-level window is on the screen and how large, as the X server has it.
std::optional<XGeometry> x_geometry(GtkWidget* toplevel) {
  GdkWindow* surface = gtk_widget_get_window(toplevel);
  if (!surface) return std::nullopt;
  const std::string command =
      "xdotool getwindowgeometry --shell " + std::to_string(gdk_x11_window_get_xid(surface));
  FILE* out = popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::map<std::string, int> values;
  char line[128];
  while (std::fgets(line, sizeof line, out)) {
    const std::string text(line);
    const auto eq = text.find('=');
    if (eq != std::string::npos) values[text.substr(0, eq)] = std::atoi(text.c_str() + eq + 1);
  }
  if (pclose(out) != 0 || values.size() < 4) return std::nullopt;
  return XGeometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

TEST_F(PopUpTest, APopUpIsWhereAndAsLargeAsThePageAskedOrLikeItsOpenerBesideIt) {
  const std::string popup = ORIGIN + "/admin/links";
  auto main = open_ready("main", ORIGIN + "/test/target?target=_blank&href=" + popup);
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_until([&] { return !reports("ready").empty(); })) << "the box never showed";
  GtkWidget* opener = gtk_widget_get_toplevel(GTK_WIDGET(gtk::GtkShell::web_view(*main)));
  const auto at = x_geometry(opener);
  ASSERT_TRUE(at);
  // Where a first conversation window would go: 108 by 68 from the opener's corner.
  const XGeometry beside{at->x + 108, at->y + 68, at->width, at->height};

  struct Case {
    std::string what;
    std::function<void()> ask;
    XGeometry expected;
  };
  const Case cases[] = {
      // The engine reports its minimum, 100 by 100 at the corner, for a link: nothing asked.
      {"a click on a link aimed at a new window", [&] { ASSERT_TRUE(click(*main, 50, 50)); },
       beside},
      {"window.open without features", [&] { eval(*main, "!!window.open('" + popup + "')"); },
       beside},
      {"window.open with left, top, width and height",
       [&] {
         eval(*main, "!!window.open('" + popup + "', '', 'left=300,top=200,width=500,height=400')");
       },
       XGeometry{300, 200, 500, 400}},
      {"window.open with a size alone",
       [&] { eval(*main, "!!window.open('" + popup + "', '', 'width=640,height=480')"); },
       XGeometry{beside.x, beside.y, 640, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.ask();
    GtkWidget* shown = shown_pop_up(c.what);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(wait_until([&] { return address_of(shown) == popup; })) << address_of(shown);
    // Placed before it is mapped, but read from the X server, which may take a moment.
    wait_until([&] { return x_geometry(shown) == c.expected; }, 5s);
    EXPECT_EQ(x_geometry(shown), c.expected);
    close_pop_ups();
  }
}

TEST_F(PopUpTest, AServicePageOpensWindowsWithoutAClickOnceSomethingHasArrived) {
  const std::string provider = "https://checkout.stripe.com/pago";
  struct Case {
    std::string after;
    std::string url;
    std::optional<std::string> conversation;  // the window label, or a pop-up at url
  };
  const Case cases[] = {
      {"fetch", ORIGIN + "/admin/conversations/41", "conv-41"},
      {"timer", ORIGIN + "/admin/conversations/42", "conv-42"},
      {"fetch", provider, std::nullopt},
      {"timer", ORIGIN + "/admin/links", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after + " " + c.url);
    ASSERT_TRUE(
        open_ready("main", ORIGIN + "/test/open-later?after=" + c.after + "&open=" + c.url));
    ASSERT_TRUE(wait_until([&] { return !reports("open-later").empty(); }));
    if (c.conversation) {
      EXPECT_TRUE(wait_until([&] { return shell_->window(*c.conversation) != nullptr; }))
          << "no conversation window";
      EXPECT_TRUE(pop_ups().empty());
      EXPECT_EQ(reports("open-later")[0]["opened"], false) << "the page gets no window of its own";
    } else {
      if (GtkWidget* shown = shown_pop_up(c.url)) {
        EXPECT_TRUE(wait_until([&] { return address_of(shown) == c.url; })) << address_of(shown);
      }
      EXPECT_EQ(reports("open-later")[0]["opened"], true);
      EXPECT_EQ(shell_->windows().size(), 1u);
    }
    close_everything();
  }
}

TEST_F(PopUpTest, APageOfAnotherSiteOpensNothingAndHandsNothingToTheSystemWithoutAClick) {
  const UrlRecorder handed;
  // A page of another origin: on its own it opens an outside address and a conversation of the
  // service; a click on its box opens another outside address.
  const std::string other = "https://127.0.0.1/otra";
  const std::string conversation = ORIGIN + "/admin/conversations/43";
  const std::string html = R"html(
    <style>button{position:fixed;left:0;top:0;width:400px;height:200px;margin:0;border:0}</style>
    <button id="abrir" onclick="window.open('https://example.org/con-clic')">Abrir</button>
    <script>
      addEventListener("load", async () => {
        await new Promise(r => setTimeout(r, 1500));
        const outside = window.open("https://example.org/sola");
        const conversation = window.open(document.body.dataset.conversation);
        window.__opened = [outside !== null, conversation !== null];
      });
    </script>)html";
  auto main = open("main", "about:blank");
  const std::string page =
      "<!DOCTYPE html><body data-conversation=\"" + conversation + "\">" + html + "</body>";
  webkit_web_view_load_alternate_html(gtk::GtkShell::web_view(*main), page.c_str(), other.c_str(),
                                      other.c_str());
  ASSERT_TRUE(
      wait_until([&] { return eval(*main, "String(window.__opened)") != "\"undefined\""; }, 20s))
      << eval(*main, "location.href + ' ' + document.documentElement.outerHTML.slice(0, 300)");
  EXPECT_EQ(eval(*main, "window.__opened"), "[false,false]");
  // Both requests were decided before window.open returned; a conversation window would have
  // been made by a task of the loop posted then.
  run_posted();
  EXPECT_EQ(shell_->windows().size(), 1u) << "a page of another site opened a conversation";
  pump_for(3s);
  EXPECT_EQ(handed.uris(), std::vector<std::string>{}) << "the page launched a handler itself";
  EXPECT_TRUE(pop_ups().empty());

  ASSERT_TRUE(click(*main, 50, 50));
  EXPECT_TRUE(wait_until([&] { return !handed.uris().empty(); }))
      << "a click hands the address to the default handler";
  EXPECT_EQ(handed.uris(), std::vector<std::string>{"https://example.org/con-clic"});
  EXPECT_TRUE(pop_ups().empty());
}

}  // namespace
}  // namespace pelmora::testing
