#pragma once

// The engine's context menu over a page, put right before it shows: nothing in it that is not
// Spanish, and no item that would do nothing.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace pelmora::gtk {

// Tidies every context menu of view. Its items that open an address in a new window (a link,
// an image, a video or audio) become items of the application that hand the address to
// open_in_new_window when the user chooses one, and only then; without open_in_new_window (a
// pop-up of a page, where a link aimed at a new window opens nothing either) they go. The
// engine's items that would show English go too.
void tidy_context_menus(WebKitWebView* view,
                        std::function<void(std::string_view uri)> open_in_new_window);

}  // namespace pelmora::gtk
