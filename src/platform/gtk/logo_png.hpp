#pragma once

#include <cstddef>

namespace pelmora::gtk {

// The application's logo as a 128-pixel PNG, drawn from src/web/logo.svg when the build is
// configured.
extern const unsigned char LOGO_PNG[];
extern const std::size_t LOGO_PNG_SIZE;

}  // namespace pelmora::gtk
