#pragma once

#include "core/policy/rendering.hpp"

namespace pelmora::gtk {

// What the system's EGL says about the machine's GPUs: hardware when it lists a device that is
// not a software rasteriser, software when every device it lists is one, unknown when it cannot
// list devices at all.
Graphics probe_graphics();

}  // namespace pelmora::gtk
