/*
 * Lists the machine's EGL devices and judges them by their extension strings, giving up with
 * unknown at the first step that fails.
 */
#include "graphics.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace pelmora::gtk {
namespace {

// Compares whole space-separated names, because a substring search would also accept a longer name
// containing this one. A null list holds nothing.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  for (std::string_view rest = list; !rest.empty();) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

Graphics probe_graphics() {
  // Listing devices needs no display and no context, so no driver is initialised for it.
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration"))
    return Graphics::unknown;
  const auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return Graphics::unknown;
  EGLint count = 0;
  // With a null array the call only reports how many devices exist, which sizes the vector.
  if (!query_devices(0, nullptr, &count) || count <= 0) return Graphics::unknown;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count) || count <= 0) return Graphics::unknown;
  // The second call rewrites count with the number filled in: 3 slots but 2 devices leaves 2, so
  // no empty handle is queried.
  devices.resize(static_cast<std::size_t>(count));
  for (EGLDeviceEXT device : devices) {
    if (!has_extension(query_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software"))
      return Graphics::hardware;
  }
  return Graphics::software;
}

}  // namespace pelmora::gtk
