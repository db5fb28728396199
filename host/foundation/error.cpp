/*
 * Formats an NSError for "%@" and registers the NSError class with the runtime during static
 * initialization.
 */
#include "host/foundation/error.h"

#include <fmt/format.h>

namespace host {

std::string NSError::description() const {
  return fmt::format("Error Domain={} Code={} \"{}\"", domain_, code_, message_);
}

static const bool registered = ClassBuilder::make<NSError>("NSError").commit();

}  // namespace host
