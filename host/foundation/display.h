// Whether this process shows anything on a display: $DISPLAY is set and
// RENHOST_HEADLESS is not "1". The launcher's presenter and the render server's
// X11 backend both go by it, so that a headless run touches no display at all.
#pragma once

namespace host {

bool displayWanted();

}  // namespace host
