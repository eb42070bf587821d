#pragma once

// Text that native code puts into a script evaluated in a page.

#include <string>
#include <string_view>

namespace pelmora {

// The JavaScript (and JSON) string literal of text, for every text that native code puts into a
// script evaluated in a page. Each ill-formed piece of UTF-8 in text reads as U+FFFD.
std::string js_string(std::string_view text);

}  // namespace pelmora
