// Log: lets the engine's scripts write a text of their own as one system-log entry.
//   autoclass("Log").log_(b"text")
#pragma once

#include "host/runtime/runtime.h"

class Log : public host::NSObject {
 public:
  // Writes text unchanged (never as a format); a null pointer writes "(null)".
  static void log(const char* text);
};
