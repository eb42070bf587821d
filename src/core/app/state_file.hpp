#pragma once

// The small files the application keeps in the user's configuration folder (the window geometry,
// the settings): anything with the user's rights may have written them, so they are read only
// as what they claim to be and replaced only whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "seam/result.hpp"

namespace pelmora {

// What stands at a file's path, as far as using it goes.
enum class StateFileKind { missing, regular, link, folder, other };

struct StateFileFacts {
  StateFileKind kind = StateFileKind::missing;
  std::uintmax_t size = 0;  // in bytes; meaningful for a regular file
};

// Whether the file may be read: a regular file no larger than max_bytes. A link is never
// followed, whatever it points at.
bool may_read_state_file(const StateFileFacts& facts, std::uintmax_t max_bytes);

// Whether the file may be written there: nothing yet, or a regular file of any size (one too
// large to read is as broken as a malformed one, and is replaced whole). A link, a folder or
// anything else was put there by someone else and stays exactly as it is.
bool may_replace_state_file(const StateFileFacts& facts);

// The whole text of the file when may_read_state_file allows it, read without following a link
// and without waiting should a pipe stand there; none when it is missing, unreadable, or grows
// past max_bytes while being read.
std::optional<std::string> read_state_file(const std::filesystem::path& file,
                                           std::uintmax_t max_bytes);

// Writes text atomically: a new file beside it, flushed to disk and renamed over it, so a crash
// mid-way leaves the old file, never a broken one. Makes the folder if need be. Writes nothing,
// and answers an error, where something else than nothing or a regular file stands.
Result<> write_state_file(const std::filesystem::path& file, std::string_view text);

}  // namespace pelmora
