#pragma once

// Texts that candidates, pages and the service write, made fit to be shown by the desktop and
// by pages: GTK, D-Bus and the engine's script evaluation all take well-formed UTF-8 only (the
// first two complain or give up on anything else, the engine evaluates nothing at all), and C
// strings end at the first NUL.

#include <string>
#include <string_view>

namespace pelmora {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\uFFFD";

// bytes as well-formed UTF-8. Each ill-formed piece (a byte that cannot start a sequence, or the
// longest start of a sequence that could still have become one) becomes one U+FFFD, so that an
// overlong form, an encoded surrogate or a value above U+10FFFF never comes out as a character.
std::string well_formed_utf8(std::string_view bytes);
bool is_well_formed_utf8(std::string_view bytes);

// bytes as a text every path carries whole: well-formed UTF-8 in which a NUL, which would end it
// wherever it goes as a C string, shows as U+FFFD too.
std::string plain_text(std::string_view bytes);

// A character that only steers the direction of text around it: the marks U+061C, U+200E and
// U+200F, and the explicit embeddings, overrides and isolates.
bool is_bidi_control(char32_t cp);

// The characters of bytes, read as well_formed_utf8 reads them.
std::u32string code_points(std::string_view bytes);

// bytes, read as well_formed_utf8 reads them, with every character for which replace holds put
// as with instead.
std::string replace_characters(std::string_view bytes, bool (*replace)(char32_t cp),
                               std::string_view with);

// text as an engine handed it over after cutting it to its first limit UTF-16 code units, a cut
// that may fall between the two halves of a character: the half left at the end, which shows as
// U+FFFD, goes. Any other text is returned as it is.
std::string without_cut_half(std::string_view text, std::size_t utf16_limit);

// Whether text holds a character that can reorder text beyond itself: an explicit embedding,
// override or isolate (U+202A to U+202E, U+2066 to U+2069) or a paragraph separator.
bool reorders_around(std::string_view text);

// text (well-formed UTF-8) ready to stand inside a line of the application's own, such as a
// window title that ends in the product name. When it can reorder text beyond itself, it is
// shown as it is but isolated (U+2068 FSI before, U+2069 PDI after), so that its direction
// controls act inside it only: isolates it opens are closed before the end, isolate closers
// that close nothing of its own are dropped (they would close the wrapper early), and paragraph
// separators, which would end the isolation, become spaces. Any other text is returned as it is.
std::string isolated(std::string_view text);

}  // namespace pelmora
