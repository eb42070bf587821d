#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/url.hpp"

namespace pelmora {

// The id of a conversation address of the service (host exactly the service host, path exactly
// /admin/conversations/<id> with a non-zero id); nothing for every other address. Scheme, port,
// user information, query and fragment play no part.
std::optional<std::uint64_t> conversation_id_from_url(const Url& url);
std::optional<std::uint64_t> conversation_id_from_url(std::string_view url);

}  // namespace pelmora
