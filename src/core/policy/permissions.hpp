#pragma once

// What pages may have of the engine's powerful features: location, notifications of the engine
// itself, camera and microphone, the screen, the clipboard's contents, the pointer, the devices'
// names, other sites' data, keeping the screen on. The service's pages need none of them (its
// notifications come from the application, through the page bridge), and a pop-up of a sign-in
// or payment provider has no business with them inside this application, so no page gets any:
// each request is refused without asking the person, and a page that asks beforehand is told
// that it would be refused.

#include "seam/shell.hpp"

namespace pelmora {

// The decide_permission hook of every window, for its pop-ups too.
PermissionAnswer decide_permission(PermissionKind kind);

}  // namespace pelmora
