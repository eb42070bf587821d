#include "core/policy/outside_handlers.hpp"

#include <array>

#include "core/policy/downloads.hpp"

namespace pelmora {
namespace {

// What a kind of address is for, as the user would put it, the way each toast names it.
struct Purpose {
  std::string_view scheme;  // empty: every other address
  std::string_view no_handler;
  std::string_view failed;
};

constexpr std::array<Purpose, 3> PURPOSES = {{
    {"mailto", "No hay ninguna aplicación para abrir direcciones de correo",
     "No se pudo abrir la aplicación de correo"},
    {"tel", "No hay ninguna aplicación para llamar por teléfono",
     "No se pudo abrir la aplicación para llamar por teléfono"},
    {"", "No hay ninguna aplicación para abrir esta dirección",
     "No se pudo abrir la aplicación para esta dirección"},
}};

}  // namespace

std::optional<std::string_view> outside_failure_text(const Url& url, ExternalOpenOutcome outcome) {
  if (outcome == ExternalOpenOutcome::opened) return std::nullopt;
  const Purpose* purpose = &PURPOSES.back();
  for (const Purpose& p : PURPOSES) {
    if (p.scheme == url.scheme) {
      purpose = &p;
      break;
    }
  }
  return outcome == ExternalOpenOutcome::no_handler ? purpose->no_handler : purpose->failed;
}

void hand_to_desktop(Shell& shell, const Url& url, std::string window_label) {
  shell.open_external(url.text,
                      [&shell, url, label = std::move(window_label)](ExternalOpenOutcome outcome) {
                        const auto text = outside_failure_text(url, outcome);
                        if (!text || label.empty()) return;
                        // The window where the link was followed, as it is now: closed meanwhile,
                        // nobody is told.
                        if (auto window = shell.window(label))
                          show_toast(*window, *text, OUTSIDE_FAILURE_TOAST_DURATION);
                      });
}

}  // namespace pelmora
