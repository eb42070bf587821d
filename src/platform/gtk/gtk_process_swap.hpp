#pragma once

#include <webkit2/webkit2.h>

namespace pelmora::gtk {

// Makes the view draw the first frame of a page that another page process took over: after a
// process swap on a cross-site navigation (from the start page to the service, from the
// service to another site) the engine leaves the window showing the old page's last frame
// until something else makes it draw, often for good on a static page.
void repaint_after_process_swap(WebKitWebView* view);

}  // namespace pelmora::gtk
