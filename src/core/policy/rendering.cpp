/*
 * Turns the user's setting into a rendering path, with a warning beside the automatic choice when
 * the setting was not understood.
 */
#include "core/policy/rendering.hpp"

namespace pelmora {

bool rendering_probes(std::optional<std::string_view> setting) {
  // An unset optional differs from both names, so unset, empty, auto and a misspelling such as GPU
  // all lead to the probe.
  return setting != "gpu" && setting != "cpu";
}

RenderingChoice choose_rendering(std::optional<std::string_view> setting,
                                 const std::function<Graphics()>& probe) {
  if (!rendering_probes(setting)) {
    return {setting == "gpu" ? Rendering::accelerated : Rendering::software, std::nullopt};
  }
  RenderingChoice choice;
  if (setting && !setting->empty() && *setting != "auto") {
    choice.warning = std::string(RENDERING_VARIABLE) + ": valor no válido «" +
                     std::string(*setting) +
                     "» (se admite auto, gpu o cpu); se decide según el equipo";
  }
  choice.rendering = probe() == Graphics::software ? Rendering::software : Rendering::accelerated;
  return choice;
}

}  // namespace pelmora
