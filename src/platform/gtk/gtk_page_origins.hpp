#pragma once

// Who stands behind a request of a window's page, as the web-process extension reports it
// (documents_protocol.hpp): the origins of the documents the page holds, and those of the pop-ups
// it opened, which can navigate it through window.opener.

#include <webkit2/webkit2.h>

#include "seam/shell.hpp"

namespace pelmora::gtk {

// Keeps the latest report of the documents of view's page. What view knows is forgotten whenever
// its top frame commits another document or its page process ends, until the extension reports
// the page again: a report always reaches the view before any request of the documents it names,
// so what the view knows is never more than the page held when it asked.
void follow_page_origins(WebKitWebView* view);

// The same for a pop-up that opener's page opened; opener's requests are judged with the pop-up's
// documents as well, for as long as both are open.
void follow_pop_up_origins(WebKitWebView* pop_up, WebKitWebView* opener);

// The origins of the documents of view's page (top document first) and of its open pop-ups; empty
// when any of them is not known.
PageOrigins page_origins(WebKitWebView* view);

}  // namespace pelmora::gtk
