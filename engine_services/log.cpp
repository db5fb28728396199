#include "engine_services/log.h"

#include "host/foundation/foundation.h"

void Log::log(const char* text) {
  // The text is an argument of the format, never the format itself.
  host::NSLog("{}", text ? text : "(null)");
}

namespace {

const bool registered = host::ClassBuilder::make<Log>("Log").classMethod("log:", "v24@0:8*16", &Log::log).commit();

}  // namespace
