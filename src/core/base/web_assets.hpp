#pragma once

#include <string_view>

// The compiled-in web sources (generated at configure time from src/web).
namespace pelmora::web {

extern const std::string_view INDEX_HTML;
extern const std::string_view START_JS;
extern const std::string_view LOGO_SVG;
// The page that tells why an address could not be shown, and its script.
extern const std::string_view ERROR_HTML;
extern const std::string_view ERROR_JS;
// The page integration script injected after the window-kind prelude into every document.
extern const std::string_view PAGE_JS;
// CSP hash source of START_JS, e.g. 'sha256-…=' (53 characters with the quotes).
extern const std::string_view START_JS_CSP_HASH;

}  // namespace pelmora::web
