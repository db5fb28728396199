// Nib loading from the main bundle's resources.
//
// A nib is described by "<name>.nib.json" in the resource folder:
//   {"objects": [{"id": "controller", "class": "ListViewController",
//                 "outlets": {"view": "rootView"}}, ...]}
// Every entry is a top-level object, made by class name through the runtime
// (alloc, then init), in the order listed. "outlets" connects property X of
// the object to another entry, or to the owner under the id "$owner", by
// sending setX:. Objects that answer awakeFromNib get it once all are connected.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"

namespace host {

// Raised for a missing or malformed nib, or an unknown class or outlet in it.
class NibLoadingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// NSBundle's loadNibNamed:owner:options: — the nib's top-level objects in nib order.
std::shared_ptr<NSArray> loadNibNamed(const NSBundle& bundle, const std::string& name, const id& owner,
                                      const std::shared_ptr<NSDictionary>& options);

// The same for a nib description file given by path.
std::shared_ptr<NSArray> loadNibFile(const std::string& path, const id& owner);

}  // namespace host
