#pragma once

// Access keys of menus: the letter of each label that, underlined, picks it from the keyboard
// (Alt with a title of the bar, the letter alone in an open menu).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelmora {

// The access key of each of labels, all shown together (the items of one menu, or the titles of
// the bar), in order: the byte offset of one ASCII letter of the label, no two labels sharing a
// letter in either case. Each label takes, in the order of the list, the first of its letters
// that is still free: the first letters of its words first, then the others from the left.
// Letters with accents and other characters are never keys (not every keyboard has them); a
// label left without a free letter gets none.
std::vector<std::optional<std::size_t>> choose_access_keys(
    std::span<const std::string_view> labels);

}  // namespace pelmora
