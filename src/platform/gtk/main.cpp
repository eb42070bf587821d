#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "gtk_shell.hpp"

int main(int, char** argv) {
  // GTK is given no arguments: the application reads no options of its own or of the toolkit.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n",
                 pelmora::fatal_message({"no se pudo conectar con la pantalla"}).c_str());
    return EXIT_FAILURE;
  }
  pelmora::App app;
  pelmora::gtk::GtkShell shell(app);
  return shell.run(argv[0]);
}
