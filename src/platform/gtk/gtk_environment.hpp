#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::gtk {

// An environment variable's value as the core's choices take it: none when unset.
inline std::optional<std::string_view> environment_variable(std::string_view name) {
  const char* value = g_getenv(std::string(name).c_str());
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace pelmora::gtk
