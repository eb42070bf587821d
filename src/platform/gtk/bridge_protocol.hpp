#pragma once

// What the application and its web-process extension say to each other about page calls. Both
// sides include this file; neither includes the other's headers.

namespace pelmora::gtk::bridge_protocol {

// View to page, right when a page opens a pop-up: this page is no application window. The engine
// makes a pop-up share its opener's content manager, so nothing else tells them apart in the web
// process; the extension then gives its documents no bridge. Sent before the pop-up's first
// navigation can be answered, so it always arrives before the first document it concerns.
inline constexpr const char* POP_UP = "pelmora:pop-up";

// The application's own origin, of which only the start page gets the bridge (the page that
// tells why an address could not load, for one, gets none).
inline constexpr const char* LOCAL_SCHEME = "pelmora";
inline constexpr const char* LOCAL_HOST = "app";
inline constexpr const char* BRIDGED_LOCAL_PATH = "/index.html";

// Page to view: (command name as a JSON string, arguments as JSON text, the calling document's
// own address). View to page, in reply: (resolved, JSON value or rejection text).
inline constexpr const char* INVOKE = "pelmora:invoke";
inline constexpr const char* INVOKE_SIGNATURE = "(sss)";
inline constexpr const char* REPLY = "pelmora:reply";
inline constexpr const char* REPLY_SIGNATURE = "(bs)";

}  // namespace pelmora::gtk::bridge_protocol
