#include "launcher/ren_file_reader_module.h"

#include "host/dispatch/dispatch.h"
#include "host/uikit/application.h"
#include "launcher/config_single.h"

namespace {

host::NSStringRef moduleName() { return host::NSString::make(""); }

void load() { host::RCTRegisterModule(host::lookUpClass("RenFileReaderModule")); }

const host::RCTMethodInfo* exportReadFile() {
  static const host::RCTMethodInfo info{
      "",
      "readFile:(NSString *)filePath engineVersion:(NSString *)version resolver:(RCTPromiseResolveBlock)resolve "
      "rejecter:(RCTPromiseRejectBlock)reject",
      false};
  return &info;
}

}  // namespace

void RenFileReaderModule::readFile(host::NSStringRef filePath, host::NSStringRef version,
                                   host::RCTPromiseResolveBlockRef, host::RCTPromiseRejectBlockRef) {
  ConfigSingle::sharedConfigSingle()->setVersion(std::move(version));
  host::dispatch_async(host::dispatch_get_main_queue(), [filePath] { startpjOnKeyWindow(filePath); });
}

void startpjOnKeyWindow(host::NSStringRef path) {
  // A request cannot hold a missing path: nothing to start.
  if (!path) {
    host::NSLog("readFile - no path given; no game started");
    return;
  }
  for (const auto& window : host::UIApplication::sharedApplication().windows()) {
    if (!window->isKeyWindow()) continue;
    auto controller = window->rootViewController();
    if (!controller) continue;
    // Requests are meant for the launcher view controller; another root (an
    // engine window's) cannot take one and lets it pass.
    if (!host::respondsToSelector(host::Value(host::id(controller)), "startpj:")) {
      host::NSLog("readFile - the key window's root view controller takes no start request; {} not started",
                  path->str());
      continue;
    }
    auto request = host::NSDictionary::dictionaryWithObjects({{"path", path}});
    host::send(host::Value(host::id(controller)), "startpj:", {host::Value(host::id(request))});
  }
}

namespace {
// The order of the class operations matters to nobody but the reader: name,
// registration, export.
const bool registered =
    host::ClassBuilder::make<RenFileReaderModule>("RenFileReaderModule")
        .method("readFile:engineVersion:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RenFileReaderModule::readFile)
        .classMethod("moduleName", "@16@0:8", &moduleName)
        .classMethod("load", "v16@0:8", &load)
        .classMethod("__rct_export__1", "^v16@0:8", &exportReadFile)
        .commit();
}  // namespace
