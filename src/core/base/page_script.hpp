#pragma once

#include <string_view>

#include "core/base/web_assets.hpp"

namespace pelmora {

// The page integration script that follows the kind prelude in every document.
inline constexpr const std::string_view& PAGE_SCRIPT = web::PAGE_JS;

}  // namespace pelmora
