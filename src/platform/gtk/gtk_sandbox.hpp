#pragma once

#include <webkit2/webkit2.h>

#include "core/policy/sandbox.hpp"

namespace pelmora::gtk {

// Starts the engine's sandbox tools once, confined the way the engine confines a page process:
// bubblewrap with the namespaces and mounts it asks for and a system-call filter, running the
// bus proxy inside. Blocks for the few milliseconds that takes.
SandboxProbe probe_sandbox();

// Confines the page processes of context where the sandbox can run (choose_sandbox), and says on
// standard error when they run unconfined. Call it before the context starts any web process.
void confine_web_processes(WebKitWebContext* context);

// Unless the user chose a place for it, GStreamer's plugin registry goes into the application's
// own cache folder. The engine makes the folder of that registry writable inside the sandbox,
// and without one named it makes the user's whole cache folder writable there, where every
// program keeps its cache. Call it before any thread starts, since it sets the environment.
void keep_media_registry_in_own_cache();

}  // namespace pelmora::gtk
