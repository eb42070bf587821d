/*
 * Assigns access keys greedily in one sweep, carrying the letters already used from label to
 * label, so reordering the labels can change their keys.
 */
#include "core/policy/access_keys.hpp"

#include <array>

namespace pelmora {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_start(std::string_view label, std::size_t at) { return at == 0 || label[at - 1] == ' '; }

}  // namespace

std::vector<std::optional<std::size_t>> choose_access_keys(
    std::span<const std::string_view> labels) {
  // With "File" then "Find" the results are 0 and 1: "f" is taken, so the second pass settles on
  // "i".
  std::array<bool, 26> taken{};
  std::vector<std::optional<std::size_t>> keys;
  keys.reserve(labels.size());
  for (const std::string_view label : labels) {
    std::optional<std::size_t> chosen;
    // Two passes over the label: the starts of its words, then any letter.
    for (const bool starts_only : {true, false}) {
      for (std::size_t at = 0; at < label.size() && !chosen; ++at) {
        // The letter test must come first: it keeps the index within 0 to 25.
        if (!ascii_letter(label[at]) || taken[folded(label[at]) - 'a']) continue;
        if (!starts_only || word_start(label, at)) chosen = at;
      }
    }
    if (chosen) taken[folded(label[*chosen]) - 'a'] = true;
    // Pushed even when empty, so results stay aligned with labels.
    keys.push_back(chosen);
  }
  return keys;
}

}  // namespace pelmora
