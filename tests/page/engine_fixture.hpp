#pragma once

// Drives real WebKitGTK windows made by the application's own shell and window factory, against
// the stand-in service that tests/sandbox.sh starts. Scripts are evaluated in the page's own
// world and their results come back as JSON text.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gtk_shell.hpp"
#include "platform/shell.hpp"

namespace pelmora::testing {

class NullDelegate final : public ShellDelegate {
 public:
  Result<> on_ready(Shell&) override { return {}; }
  void on_second_launch(Shell&) override {}
  void on_window_event(Shell&, Window&, WindowEventKind) override {}
  void on_shutdown(Shell&) override {}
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

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  WindowPtr open(const std::string& label, const std::string& url);
  // Evaluates an expression (or a function body with "return"/"await" when async is true).
  std::string eval(Window& window, const std::string& script);
  std::string eval_async(Window& window, const std::string& body);
  // Runs the event loop until the condition holds; false after the timeout.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void pump_for(std::chrono::milliseconds duration);
  std::string url_of(Window& window);
  bool wait_for_url(Window& window, const std::string& url,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

  static std::unique_ptr<NullDelegate> delegate_;
  static std::unique_ptr<gtk::GtkShell> shell_;
  std::unique_ptr<StandIn> stand_in_;
};

}  // namespace pelmora::testing
