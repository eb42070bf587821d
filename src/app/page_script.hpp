#pragma once

#include <string_view>

namespace pelmora {

// The page integration script that follows the kind prelude in every document. Its sections
// arrive with the page features that need them; until then the prelude stands alone.
inline constexpr std::string_view PAGE_SCRIPT = "";

}  // namespace pelmora
