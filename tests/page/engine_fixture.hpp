#pragma once

// Drives real WebKitGTK windows made by the application's own shell and window factory, against
// the stand-in service that tests/sandbox.sh starts. Scripts are evaluated in the page's own
// world and their results come back as JSON text.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "gtk_page_tools.hpp"
#include "gtk_shell.hpp"
#include "seam/shell.hpp"

namespace pelmora::testing {

// One call of the page bridge as the shell delivered it, and how the core answered it.
struct PageCall {
  std::string label;
  std::string page_url;
  std::string command;
  std::string args_json;
  bool resolved = false;
  std::string answer;  // the JSON value, or the rejection text
};

// The real core behind the real shell, with every page call written down on its way through.
class RecordingDelegate final : public ShellDelegate {
 public:
  Result<> on_ready(Shell&) override { return {}; }
  void on_second_launch(Shell&) override {}
  void on_notification_activated(Shell&, NotificationTag, std::optional<std::string>) override {}
  void on_window_event(Shell& shell, Window& window, WindowEventKind kind) override {
    app.on_window_event(shell, window, kind);
  }
  void on_shutdown(Shell&) override {}
  void on_menu_command(Shell& shell, std::string_view id) override {
    app.on_menu_command(shell, id);
  }
  void on_zoom(Shell& shell, ZoomChange change) override { app.on_zoom(shell, change); }
  Result<std::string> on_page_command(Shell& shell, Window& window, std::string_view page_url,
                                      std::string_view command,
                                      std::string_view args_json) override {
    auto answer = app.on_page_command(shell, window, page_url, command, args_json);
    calls.push_back({window.label(), std::string(page_url), std::string(command),
                     std::string(args_json), answer.has_value(),
                     answer ? *answer : answer.error().message});
    return answer;
  }

  App app;
  std::vector<PageCall> calls;
};

// The stand-in's control interface (plain HTTP on loopback inside the sandbox).
class StandIn {
 public:
  StandIn();
  ~StandIn();
  std::string get(const std::string& path);
  std::string post(const std::string& path, const std::string& json = "{}");

  void reset() {
    post("/reset");
    post("/log/clear");
  }
  void set_state(const std::string& json) { post("/state", json); }

 private:
  std::string request(const char* method, const std::string& path, const std::string& body);
  std::string base_;
  SoupSession* session_;
};

// The web view that a top-level window of the test process shows, whatever surrounds it there;
// null when it shows none.
inline GtkWidget* view_widget(GtkWidget* toplevel) {
  WebKitWebView* view = gtk::web_view_in(toplevel);
  return view ? GTK_WIDGET(view) : nullptr;
}

// The widget of that name (gtk_widget_set_name) in root's tree, root included; null when none.
GtkWidget* named_widget(GtkWidget* root, const char* name);

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  WindowPtr open(const std::string& label, const std::string& url);
  // Opens a window and runs the event loop until its document at that address has loaded; null
  // (with a test failure) when it never does.
  WindowPtr open_ready(const std::string& label, const std::string& url);
  // Evaluates an expression (or a function body with "return"/"await" when async is true).
  std::string eval(Window& window, const std::string& script);
  std::string eval_async(Window& window, const std::string& body);
  // The same in any web view of the test process, a pop-up's included.
  std::string eval(WebKitWebView* view, const std::string& script);
  std::string eval_async(WebKitWebView* view, const std::string& body);
  // Runs the event loop until the condition holds; false after the timeout.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void pump_for(std::chrono::milliseconds duration);
  // Runs the event loop until every task posted to the shell before the call has run.
  void run_posted();
  std::string url_of(Window& window);
  bool wait_for_url(Window& window, const std::string& url,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Real input through the sandbox's X server, as a person would give it. There is no window
  // manager, so a window's place on the screen is exactly where the shell put it.
  struct ScreenPoint {
    int x = 0;
    int y = 0;
  };
  // The screen position of a point given in the coordinates of the window's page viewport.
  ScreenPoint screen_point(Window& window, double x, double y);
  ScreenPoint screen_point(WebKitWebView* view, double x, double y);
  // Runs xdotool with the given arguments; false when it fails.
  bool xdotool(const std::string& arguments);
  // The screen position of a point given in a widget's own coordinates.
  ScreenPoint screen_point(GtkWidget* widget, int x, int y);
  // A real click (button 1) in the middle of a widget of a window.
  bool click_widget(GtkWidget* widget);
  // Moves the pointer onto that point of the page and waits until the X server has it there.
  bool pointer_to(Window& window, double x, double y);
  bool pointer_to(WebKitWebView* view, double x, double y);
  // The same for a point of the screen.
  bool pointer_to(ScreenPoint at);
  // A real click in the middle of the element that the selector finds in the window's page.
  bool click_on(Window& window, const std::string& selector);
  // The top-level windows of the test process that hold a web view: application windows and
  // pop-ups alike.
  static int web_windows();
  // Gives the window the keyboard focus and runs the event loop until the window reports it.
  bool focus(Window& window);
  // The same for any top-level GTK window of the test process (one that takes the focus away).
  bool focus(GtkWidget* toplevel);

  // The stand-in's index of an answer it holds (GET /held) for a request whose path starts with
  // path, once it holds one; -1 when it never does. release() lets that answer go on to step
  // ("partial", "whole" or "broken").
  int held_index(const std::string& path = HELD_PATH);
  void release(int index, const std::string& step);

  // The stand-in's page that it holds until a test releases it, and its address.
  static inline const std::string HELD_PATH = "/test/held-page";
  static inline const std::string HELD_PAGE = std::string(SERVICE_ORIGIN) + HELD_PATH;

  // Page calls recorded since the test began.
  static std::vector<PageCall>& calls() { return delegate_->calls; }

  static std::unique_ptr<RecordingDelegate> delegate_;
  static std::unique_ptr<gtk::GtkShell> shell_;
  std::unique_ptr<StandIn> stand_in_;
};

}  // namespace pelmora::testing
