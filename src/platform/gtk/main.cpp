#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/app/startup.hpp"
#include "gtk_sandbox.hpp"
#include "gtk_shell.hpp"

namespace {

// The extension folder sits at a fixed place relative to the executable.
std::filesystem::path extension_dir(const char* argv0) {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  std::filesystem::path exe = self ? self : argv0;
  g_free(self);
  return (exe.parent_path() / PELMORA_EXTENSION_FROM_BIN).lexically_normal();
}

}  // namespace

int main(int, char** argv) {
  // First, while no other thread can read the environment it sets.
  pelmora::gtk::keep_media_registry_in_own_cache();
  // Windows are placed by the application (centred, the conversations' cascade, the position
  // restored from the last run), which GTK 3 cannot do as a Wayland client: the compositor
  // places those. So a Wayland session runs it through XWayland where that exists, and falls
  // back to Wayland itself where it does not. A GDK_BACKEND of the user's still wins: GDK
  // tries the backends it names, in its order, and "*" allows every one of them.
  gdk_set_allowed_backends("x11,*");
  // GTK is given no arguments: the application reads no options of its own or of the toolkit.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n",
                 pelmora::fatal_message({"no se pudo conectar con la pantalla"}).c_str());
    return EXIT_FAILURE;
  }
  pelmora::App app;
  pelmora::gtk::GtkShell shell(app, extension_dir(argv[0]));
  return shell.run(argv[0]);
}
