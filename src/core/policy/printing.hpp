#pragma once

// When the desktop's print dialog shows for a page. The dialog holds its window until it is
// answered, so a page that could open it at will could open it again the moment it closes and
// keep the person from working: a page of another site gets it only for the person's own click or
// key, once per click or key.

#include "seam/shell.hpp"

namespace pelmora {

// The decide_print hook of every window, for its pop-ups too:
// - never while a print dialog of the application is showing, whoever asks;
// - always for the person's own print key;
// - for the service's own pages whenever they ask;
// - for any other page (another site, a frame of one in the service's page, a pop-up's page)
//   only when the person clicked or pressed a key in it since its last print dialog showed.
bool decide_print(const PrintRequest& request);

}  // namespace pelmora
