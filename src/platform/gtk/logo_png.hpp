#pragma once

#include <string_view>

namespace pelmora::gtk {

// The application's logo as a 128-pixel PNG, drawn from src/web/logo.svg when the build is
// configured.
extern const std::string_view LOGO_PNG;

}  // namespace pelmora::gtk
