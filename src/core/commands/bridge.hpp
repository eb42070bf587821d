#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/commands/notifications.hpp"
#include "seam/shell.hpp"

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

// JSON text with every escaped lone surrogate (a \uD800-\uDFFF escape that is not half of a pair)
// written as U+FFFD instead, the way a page's own text shows it. Pages send what their strings
// hold, and a broken character in a candidate's message must not cost the whole call.
std::string replace_lone_surrogates(std::string_view json);

// The command name as the page bridge sends it: a JSON string, so that every character arrives,
// a NUL included, and the whole name is compared. Nothing when it is not a JSON string.
std::optional<std::string> decode_command_name(std::string_view json);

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
