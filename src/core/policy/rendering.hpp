#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// The environment variable through which a user picks the rendering path: "auto" (or unset),
// "gpu" or "cpu".
inline constexpr std::string_view RENDERING_VARIABLE = "PELMORA_RENDERING";

// What the machine offers for drawing with OpenGL.
enum class Graphics {
  hardware,  // at least one GPU the system's GL can drive
  software,  // GL exists only as a software rasteriser
  unknown,   // the system could not say
};

enum class Rendering {
  accelerated,  // the engine's own choice: pages composited with OpenGL
  software,     // pages painted and composited on the CPU
};

struct RenderingChoice {
  Rendering rendering = Rendering::accelerated;
  // Set when the user's setting was not understood and the automatic choice was made instead.
  std::optional<std::string> warning;
};

// Compositing with a software rasteriser costs several times the CPU and memory of painting on
// the CPU directly, so "auto" leaves OpenGL only when the machine positively has no GPU; an
// unknown machine keeps the engine's accelerated path, as a machine with a GPU does. The probe
// runs only when the choice is automatic.
RenderingChoice choose_rendering(std::optional<std::string_view> setting,
                                 const std::function<Graphics()>& probe);

// Whether choose_rendering asks the machine for this setting, for a caller that would rather
// start asking early.
bool rendering_probes(std::optional<std::string_view> setting);

}  // namespace pelmora
