#pragma once

// What the application and its web-process extension say to each other about the toasts of
// saved downloads. Both sides include this file; neither includes the other's headers.

namespace pelmora::gtk::download_protocol {

// View to page: show a saved download's toast in the top document, built in a script world of the
// extension's own. (token, text, duration in milliseconds, whether "Abrir" is offered). The token
// stays in the extension's native code: no script, not even the toast's, ever holds it.
inline constexpr const char* SHOW = "pelmora:saved-download";
inline constexpr const char* SHOW_SIGNATURE = "(tsub)";

// Page to view, when the user clicked one of the toast's buttons (or pressed a key on it) in an
// event the engine marked as the user's own: (token, ACTION_OPEN or ACTION_SHOW, the address of
// the document that showed the toast, read from that document itself). No reply.
inline constexpr const char* ACTION = "pelmora:download-action";
inline constexpr const char* ACTION_SIGNATURE = "(tss)";
inline constexpr const char* ACTION_OPEN = "open";
inline constexpr const char* ACTION_SHOW = "show";

}  // namespace pelmora::gtk::download_protocol
