/*
 * Pulls a conversation id out of an address through checks that each answer nothing on a mismatch;
 * the text overload parses, then joins them.
 */
#include "policy/navigation.hpp"

#include "app/config.hpp"

namespace pelmora {

std::optional<std::uint64_t> conversation_id_from_url(const Url& url) {
  if (!url.has_host || url.host != SERVICE_HOST) return std::nullopt;
  std::string_view path = url.path;
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  constexpr std::string_view PREFIX = "admin/conversations/";
  if (!path.starts_with(PREFIX)) return std::nullopt;
  const std::string_view id = path.substr(PREFIX.size());
  // "/admin/conversations/12/edit" leaves "12/edit" here and is refused, as is "12/" with its
  // trailing slash.
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  const auto value = parse_decimal_u64(id);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> conversation_id_from_url(std::string_view url) {
  const auto parsed = parse_url(url);
  // Text that does not parse gets the same answer as another host's address.
  return parsed ? conversation_id_from_url(*parsed) : std::nullopt;
}

}  // namespace pelmora
