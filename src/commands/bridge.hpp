#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/notifications.hpp"
#include "platform/shell.hpp"

namespace pelmora {

struct NotifyMessageArgs {
  std::uint64_t id = 0;
  std::string name;
  std::string text;
};

struct OpenConversationArgs {
  std::uint64_t id = 0;
  std::optional<std::string> title;
};

struct SetUnreadArgs {
  std::uint32_t count = 0;
};

using PageCommand = std::variant<NotifyMessageArgs, OpenConversationArgs, SetUnreadArgs>;

// Decodes the arguments of one of the three page commands strictly. Nothing when the name is not
// one of them; an error naming the argument's key and the command when an argument is missing,
// of the wrong JSON type or out of range, or when the arguments are not a JSON object.
std::optional<Result<PageCommand>> decode_page_command(std::string_view command,
                                                       std::string_view args_json);

// Decodes and runs one page call that the grant has already let through. Nothing when the name is
// not one of the three; otherwise the JSON text that resolves the page's promise, or the text
// that rejects it.
std::optional<Result<std::string>> handle_page_command(Shell& shell, Notified& notified,
                                                       std::string_view command,
                                                       std::string_view args_json);

}  // namespace pelmora
