#include "core/policy/permissions.hpp"

namespace pelmora {

PermissionAnswer decide_permission(PermissionKind) {
  // Whatever the kind, also one the shell could not name: a feature that appears in a later
  // engine is refused until the application has a reason to allow it.
  return PermissionAnswer::deny;
}

}  // namespace pelmora
