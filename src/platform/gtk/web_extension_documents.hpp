#pragma once

// In each web process: tells the view of every page the origins of the documents it holds
// (documents_protocol.hpp), so that the application judges a page's requests by what the engine
// made of its documents, never by what the page says.

#include <webkit2/webkit-web-extension.h>

namespace pelmora::gtk::extension {

// Starts following the pages of this web process. Called once, when the extension starts.
void follow_documents(WebKitWebExtension* extension);

// A document is starting in frame of page (its window object was just made for it, before any
// of its scripts): the page's view hears of the page's documents at once.
void document_starting(WebKitWebPage* page, WebKitFrame* frame);

// The top frame of page, once a document has started in it; null before.
WebKitFrame* top_frame(WebKitWebPage* page);

}  // namespace pelmora::gtk::extension
