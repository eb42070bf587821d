#include "core/app/single_instance.hpp"

namespace pelmora {

InstanceDecision decide_instance(InstanceLock lock, bool has_session_bus) {
  if (lock != InstanceLock::held_elsewhere) return {};
  // Like a launch that hands over, this one ends with success and opens nothing; unlike it, it
  // cannot bring the window forward, so it says where the application is.
  return {false,
          has_session_bus
              ? "Pelmora ya está abierta en otra sesión o sin bus de sesión, y desde aquí no se "
                "puede traer su ventana al frente: búscala entre tus ventanas."
              : "Pelmora ya está abierta, y sin bus de sesión no se puede traer su ventana al "
                "frente: búscala entre tus ventanas.",
          0};
}

}  // namespace pelmora
