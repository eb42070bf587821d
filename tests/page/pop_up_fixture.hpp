#pragma once

// Engine tests of the windows that pages ask for: the pop-ups on screen, the test pages'
// reports, and real clicks.

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace pelmora::testing {

class PopUpTest : public EngineTest {
 protected:
  void TearDown() override {
    close_pop_ups();
    EngineTest::TearDown();
  }

  // Windows of the engine's own that pages opened: top-level windows around a web view that is
  // no application window's.
  std::vector<GtkWidget*> pop_ups() {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* top = GTK_WIDGET(item->data);
      GtkWidget* child = view_widget(top);
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
      const auto windows = shell_->windows();
      if (std::ranges::none_of(windows, [&](const WindowPtr& w) {
            return GTK_WIDGET(gtk::GtkShell::web_view(*w)) == child;
          })) {
        found.push_back(top);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // The one pop-up on screen, once there is one; null (with a failure) otherwise.
  GtkWidget* shown_pop_up(const std::string& what) {
    const bool shown = wait_until([&] {
      const auto found = pop_ups();
      return found.size() == 1 && gtk_widget_get_mapped(found[0]);
    });
    EXPECT_TRUE(shown) << what << ": " << pop_ups().size() << " pop-ups";
    return shown ? pop_ups()[0] : nullptr;
  }

  static std::string address_of(GtkWidget* pop_up) {
    const char* uri = webkit_web_view_get_uri(gtk::web_view_in(pop_up));
    return uri ? uri : "";
  }

  // Pop-ups are the engine's windows, not the application's: the test closes them itself.
  void close_pop_ups() {
    for (GtkWidget* pop_up : pop_ups()) gtk_widget_destroy(pop_up);
    EXPECT_TRUE(wait_until([&] { return pop_ups().empty(); }, std::chrono::seconds(5)));
  }

  void close_everything() {
    close_pop_ups();
    for (const auto& window : shell_->windows()) (void)window->close();
    ASSERT_TRUE(wait_until([] { return shell_->windows().empty(); }, std::chrono::seconds(5)));
    stand_in_->reset();
  }

  // The reports of one test page since the last reset.
  nlohmann::json reports(const std::string& page) {
    nlohmann::json found = nlohmann::json::array();
    for (const auto& entry : nlohmann::json::parse(stand_in_->get("/reports"))) {
      if (entry.value("page", "") == page) found.push_back(entry);
    }
    return found;
  }

  // A real click of the first button at that point of the window's page.
  // With the window given the keyboard first, as a person's click on it would: a busy machine
  // may still be mapping the window, and a click that arrives first goes nowhere.
  bool click(Window& window, double x, double y) {
    return focus(window) && pointer_to(window, x, y) && xdotool("click 1");
  }
};

}  // namespace pelmora::testing
