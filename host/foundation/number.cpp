/*
 * Registers NSNumber with the runtime by name, adding no methods here.
 */
#include "host/foundation/number.h"

namespace host {
namespace {

const bool registered = ClassBuilder::make<NSNumber>("NSNumber").commit();

}  // namespace
}  // namespace host
