// An exported method as the framework calls it: the script-side name, the
// selector and what each parameter takes, read from a module's RCTMethodInfo.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/script/bridge_module.h"

namespace host {

enum class RCTArgumentType {
  String,      // NSString *
  Number,      // NSNumber *
  Array,       // NSArray *
  Dictionary,  // NSDictionary *
  Object,      // id: whatever the script passes, converted by its own type
  Double,      // double, float, CGFloat
  Integer,     // NSInteger, NSUInteger, int, long, ...
  Boolean,     // BOOL, bool
  Resolver,    // RCTPromiseResolveBlock
  Rejecter,    // RCTPromiseRejectBlock
};

struct RCTModuleMethod {
  std::string jsName;
  std::string selector;                 // "readFile:engineVersion:resolver:rejecter:"
  std::vector<RCTArgumentType> params;  // one per ":" of the selector
  bool returnsPromise = false;          // the last two params are resolver, rejecter
  bool isSync = false;

  // How many arguments the script passes (the promise blocks are the framework's).
  std::size_t scriptArity() const { return params.size() - (returnsPromise ? 2 : 0); }
};

// Raised for a descriptor the framework cannot use; what() says why.
class RCTMethodInfoError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

RCTModuleMethod RCTParseMethodInfo(const RCTMethodInfo& info);

}  // namespace host
