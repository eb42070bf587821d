#include <gtest/gtest.h>

#include "core/policy/rendering.hpp"

namespace pelmora {
namespace {

TEST(RenderingChoiceTest, FollowsTheUserAndElseWhatTheMachineHas) {
  struct Case {
    std::optional<std::string_view> setting;
    Graphics machine;
    Rendering expected;
    bool probed;
    bool warned;
  };
  const Case cases[] = {
      // Automatic: only a machine known to lack a GPU leaves OpenGL.
      {std::nullopt, Graphics::hardware, Rendering::accelerated, true, false},
      {std::nullopt, Graphics::software, Rendering::software, true, false},
      {std::nullopt, Graphics::unknown, Rendering::accelerated, true, false},
      {"", Graphics::software, Rendering::software, true, false},
      {"auto", Graphics::software, Rendering::software, true, false},
      {"auto", Graphics::hardware, Rendering::accelerated, true, false},
      // The user's word wins and spares the probe.
      {"gpu", Graphics::software, Rendering::accelerated, false, false},
      {"cpu", Graphics::hardware, Rendering::software, false, false},
      // Anything else is refused aloud and changes nothing: the automatic choice stands.
      {"GPU", Graphics::software, Rendering::software, true, true},
      {"cpu ", Graphics::hardware, Rendering::accelerated, true, true},
      {"0", Graphics::hardware, Rendering::accelerated, true, true},
      {std::string_view("cpu\0x", 5), Graphics::hardware, Rendering::accelerated, true, true},
  };
  for (const auto& c : cases) {
    const std::string label = c.setting ? "«" + std::string(*c.setting) + "»" : "unset";
    bool probed = false;
    const auto choice = choose_rendering(c.setting, [&] {
      probed = true;
      return c.machine;
    });
    EXPECT_EQ(choice.rendering, c.expected) << label;
    EXPECT_EQ(probed, c.probed) << label;
    // A caller that asks the machine ahead of time does so exactly when the choice would.
    EXPECT_EQ(rendering_probes(c.setting), c.probed) << label;
    EXPECT_EQ(choice.warning.has_value(), c.warned) << label;
    if (choice.warning) {
      EXPECT_NE(choice.warning->find("PELMORA_RENDERING"), std::string::npos) << *choice.warning;
      EXPECT_NE(choice.warning->find("auto, gpu o cpu"), std::string::npos) << *choice.warning;
    }
  }
}

}  // namespace
}  // namespace pelmora
