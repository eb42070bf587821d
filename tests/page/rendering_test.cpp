// The rendering path reaches the engine: every window of a shell carries the settings that the
// user's PELMORA_RENDERING, or else the machine, asked for. Each case builds a shell of its own,
// since the choice is made once per shell.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/app/window_rules.hpp"
#include "core/base/windows.hpp"
#include "engine_fixture.hpp"
#include "graphics.hpp"

namespace pelmora::testing {
namespace {

constexpr const char* ENGINE_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE";

class RenderingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display for page tests");
    install_window_rules(apply_window_rules);
  }
  // The sandbox turns compositing off through the engine's own variable, which the engine reads
  // once per process and which would then decide every window's settings before the
  // application could; CTest runs this suite in a process without it.
  void SetUp() override {
    ASSERT_EQ(g_getenv(ENGINE_VARIABLE), nullptr) << "run without " << ENGINE_VARIABLE;
  }
  void TearDown() override { g_unsetenv(RENDERING_VARIABLE.data()); }

  // Whether the windows of a shell made under this setting paint without OpenGL, and whether
  // a second window of the same shell agrees with the first.
  static bool paints_on_the_cpu(std::optional<const char*> setting) {
    if (setting) {
      g_setenv(RENDERING_VARIABLE.data(), *setting, TRUE);
    } else {
      g_unsetenv(RENDERING_VARIABLE.data());
    }
    RecordingDelegate delegate;
    gtk::GtkShell shell(delegate, "/nonexistent");
    auto main = create_window(shell, "main", "about:blank", "Prueba", 640, 480);
    auto conversation = create_window(shell, "conv-7", "about:blank", "Prueba", 560, 820);
    EXPECT_TRUE(main && conversation);
    if (!main || !conversation) return false;
    const auto never = [](Window& window) {
      return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(
                 gtk::GtkShell::web_view(window))) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    };
    EXPECT_EQ(never(**main), never(**conversation));
    const bool result = never(**main);
    (void)(*conversation)->close();
    (void)(*main)->close();
    return result;
  }
};

TEST_F(RenderingTest, EveryWindowFollowsTheUserAndElseTheMachine) {
  EXPECT_TRUE(paints_on_the_cpu("cpu"));
  EXPECT_FALSE(paints_on_the_cpu("gpu"));
  const bool no_gpu = gtk::probe_graphics() == Graphics::software;
  EXPECT_EQ(paints_on_the_cpu(std::nullopt), no_gpu);
  EXPECT_EQ(paints_on_the_cpu("auto"), no_gpu);
  // A value it does not know is refused, and the automatic choice stands.
  EXPECT_EQ(paints_on_the_cpu("nunca"), no_gpu);
}

}  // namespace
}  // namespace pelmora::testing
