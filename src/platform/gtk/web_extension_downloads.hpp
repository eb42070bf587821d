#pragma once

// In each web process: shows the toasts of saved downloads that the application asks for
// (download_protocol.hpp) and tells the view which of their buttons the user chose.

#include <webkit2/webkit-web-extension.h>

#include <string_view>

namespace pelmora::gtk::extension {

// The toast's script (src/web/saved_download.js), compiled into the extension.
extern const std::string_view SAVED_DOWNLOAD_SCRIPT;

// Starts answering the application's requests for toasts. Called once, when the extension starts.
void show_saved_downloads(WebKitWebExtension* extension);

}  // namespace pelmora::gtk::extension
