/*
 * Registers CALayer with the runtime under that name, with no methods.
 */
#include "host/quartzcore/layer.h"

namespace host {
namespace {

const bool registered = ClassBuilder::make<CALayer>("CALayer").commit();

}  // namespace
}  // namespace host
