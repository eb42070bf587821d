/*
 * Tests run in order and the first match decides, so an open dialog refuses even the person's own
 * key.
 */
#include "core/policy/printing.hpp"

#include "core/policy/navigation.hpp"

namespace pelmora {

bool decide_print(const PrintRequest& request) {
  if (request.dialog_open) return false;
  if (request.by_person_key) return true;
  if (requester_of(request.page_origins) == Requester::service) return true;
  return request.input_since_last_dialog;
}

}  // namespace pelmora
