#pragma once

// The engine's permission requests and permission-state queries of a web view, put to a
// window's decide_permission hook in no engine's own terms, and answered as the hook says.

#include <webkit2/webkit2.h>

#include <functional>

#include "seam/shell.hpp"

namespace pelmora::gtk {

// Answers every request and query of view by decide for as long as the view lives. An empty
// decide leaves them to the engine's defaults.
void answer_permissions(WebKitWebView* view,
                        const std::function<PermissionAnswer(PermissionKind)>& decide);

}  // namespace pelmora::gtk
