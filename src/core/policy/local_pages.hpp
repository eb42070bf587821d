#pragma once

// What the local origin serves to the application's own windows.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/config.hpp"
#include "seam/result.hpp"

namespace pelmora {

// What the local origin answers for an address: the body, its MIME type and, for HTML
// documents, the policy header; an error ("no encontrado") for anything not in the asset table.
struct LocalResponse {
  std::string body;
  std::string_view mime;
  std::optional<std::string> csp;
};
Result<LocalResponse> serve_local(const AppConfig& config, std::string_view url);

}  // namespace pelmora
