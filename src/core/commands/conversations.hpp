#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "seam/shell.hpp"

namespace pelmora {

inline constexpr std::string_view DEFAULT_CONVERSATION_TITLE = "Conversación · Pelmora";

std::string conversation_label(std::uint64_t id);
std::string conversation_url(std::uint64_t id);
std::string conversation_title(const std::optional<std::string>& title);

// Trims characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);

// Brings the conversation's window to the front, or makes it; id 0 sends the main window to the
// inbox instead.
Result<> open_conversation(Shell& shell, std::uint64_t id, const std::optional<std::string>& title);

// The document-title hook of conversation windows.
void set_title_from_page(Window& window, std::string_view page_title);

}  // namespace pelmora
