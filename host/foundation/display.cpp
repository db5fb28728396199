/*
 * Reads the environment on each call; only the exact value "1" of RENHOST_HEADLESS turns the
 * display off.
 */
#include "host/foundation/display.h"

#include <cstdlib>
#include <string>

namespace host {

bool displayWanted() {
  const char* headless = std::getenv("RENHOST_HEADLESS");
  if (headless && std::string(headless) == "1") return false;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace host
