// What a native module needs of the launcher UI framework: registration,
// naming, method export and the promise resolver and rejecter.
//
// A module is a registered class (host/runtime) with these class operations:
//   "load"                 calls host::RCTRegisterModule with the class;
//   "moduleName"           returns an NSString, the script-side name; the empty
//                          text (or none) means the class name without the
//                          framework's own prefixes ("RCT", "RK");
//   "__rct_export__<any>"  each returns a void* Value pointing at a constant
//                          host::RCTMethodInfo that describes one exported method.
// The framework makes the module's one instance with host::newObject and calls
// its exported operations by selector on a serial queue of the module's own,
// named after the module.
//
//   class RenFileReaderModule : public host::NSObject {
//    public:
//     void readFile(host::NSStringRef path, host::NSStringRef version,
//                   host::RCTPromiseResolveBlockRef resolve, host::RCTPromiseRejectBlockRef reject);
//   };
//   const host::RCTMethodInfo* exportReadFile() {
//     static const host::RCTMethodInfo info{"", "readFile:(NSString *)filePath engineVersion:(NSString *)version "
//                                               "resolver:(RCTPromiseResolveBlock)resolve "
//                                               "rejecter:(RCTPromiseRejectBlock)reject", false};
//     return &info;
//   }
//   ClassBuilder::make<RenFileReaderModule>("RenFileReaderModule")
//       .method("readFile:engineVersion:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RenFileReaderModule::readFile)
//       .classMethod("moduleName", "@16@0:8", +[] { return host::NSString::make(""); })
//       .classMethod("load", "v16@0:8", +[] { host::RCTRegisterModule(host::lookUpClass("RenFileReaderModule")); })
//       .classMethod("__rct_export__1", "^v16@0:8", &exportReadFile)
//       .commit();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"

namespace host {

// Class operations whose selector begins with this are export descriptors.
inline constexpr std::string_view RCTExportPrefix = "__rct_export__";

// One exported method. objcName is the signature text, keyword by keyword with
// each parameter's type in parentheses and its name:
//   "readFile:(NSString *)filePath engineVersion:(NSString *)version
//    resolver:(RCTPromiseResolveBlock)resolve rejecter:(RCTPromiseRejectBlock)reject"
// The selector called is made of the keywords ("readFile:engineVersion:resolver:rejecter:").
// An empty jsName means the text before the first ":", trimmed ("readFile").
// A signature whose last two parameters are RCTPromiseResolveBlock and
// RCTPromiseRejectBlock makes a script function that returns a Promise; the
// script passes the other parameters only.
// Parameter types understood: NSString *, NSNumber *, NSArray *, NSDictionary *,
// id, double, float, CGFloat, BOOL, bool, NSInteger, NSUInteger, int, long,
// and the two promise blocks.
// isSync: the script waits for the call (still made on the module's queue) and
// gets its result; otherwise the call is queued and the script goes on at once.
struct RCTMethodInfo {
  const char* jsName;
  const char* objcName;
  bool isSync;
};

// Adds a module class to the framework's list. Safe from static initialisers
// (the list is made on first use); a class added twice is kept once.
void RCTRegisterModule(Class* moduleClass);

// The registered module classes, in registration order.
std::vector<Class*> RCTGetModuleClasses();

// The script-side name of a module class (see above).
std::string RCTBridgeModuleNameForClass(Class* moduleClass);

// Settles the script Promise of one call with a value (converted like a sync
// method's result: NSString, NSNumber, NSArray, NSDictionary, none as null).
// May be called on any thread; the Promise is settled on the script thread.
// Only the first call of either block of a pair has an effect.
class RCTPromiseResolveBlock : public NSObject {
 public:
  using Fn = std::function<void(const id& result)>;
  RCTPromiseResolveBlock() = default;
  explicit RCTPromiseResolveBlock(Fn fn) : fn_(std::move(fn)) {}
  void operator()(const id& result) const {
    if (fn_) fn_(result);
  }

 private:
  Fn fn_;
};
using RCTPromiseResolveBlockRef = std::shared_ptr<RCTPromiseResolveBlock>;

// Rejects the script Promise of one call with an Error whose message is
// message (or code when message is empty) and whose "code" property is code.
class RCTPromiseRejectBlock : public NSObject {
 public:
  using Fn = std::function<void(const std::string& code, const std::string& message, const id& error)>;
  RCTPromiseRejectBlock() = default;
  explicit RCTPromiseRejectBlock(Fn fn) : fn_(std::move(fn)) {}
  void operator()(const std::string& code, const std::string& message, const id& error = nullptr) const {
    if (fn_) fn_(code, message, error);
  }

 private:
  Fn fn_;
};
using RCTPromiseRejectBlockRef = std::shared_ptr<RCTPromiseRejectBlock>;

}  // namespace host
