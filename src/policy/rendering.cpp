/*
 * Turns the user's setting into a rendering path, and asks the probe only when the setting names
 * neither path.
 */
#include "policy/rendering.hpp"

namespace pelmora {

RenderingChoice choose_rendering(std::optional<std::string_view> setting,
                                 const std::function<Graphics()>& probe) {
  if (setting == "gpu") return {Rendering::accelerated, std::nullopt};
  if (setting == "cpu") return {Rendering::software, std::nullopt};
  RenderingChoice choice;
  // An empty setting counts as unset and gives no warning; matching is exact, so "GPU" is warned
  // about and decided automatically.
  if (setting && !setting->empty() && *setting != "auto") {
    choice.warning = std::string(RENDERING_VARIABLE) + ": valor no válido «" +
                     std::string(*setting) +
                     "» (se admite auto, gpu o cpu); se decide según el equipo";
  }
  choice.rendering = probe() == Graphics::software ? Rendering::software : Rendering::accelerated;
  return choice;
}

}  // namespace pelmora
