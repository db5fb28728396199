// The script bridge's state, shared by its own files: the modules, fixed once
// the bridge is made, and the context with what the script holds of them.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/script/module_method.h"
#include "host/script/script_bridge.h"
#include "host/script/script_thread.h"

namespace host {

struct ModuleData {
  std::string name;
  Class* cls = nullptr;
  dispatch_queue_t queue;
  std::vector<RCTModuleMethod> methods;
  id instance;  // made and used on the module's queue only
};

struct PromiseSlot {
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  bool settled = false;
};

struct MethodEntry {
  RCTBridge::Impl* impl;
  std::shared_ptr<ModuleData> module;
  const RCTModuleMethod* method;
};

struct RCTBridge::Impl : std::enable_shared_from_this<RCTBridge::Impl> {
  std::string bundle_path;
  std::vector<std::shared_ptr<ModuleData>> modules;  // fixed after construction

  // Script thread only.
  JSGlobalContextRef ctx = nullptr;
  JSClassRef method_class = nullptr;
  std::vector<std::unique_ptr<MethodEntry>> entries;
  std::set<std::shared_ptr<PromiseSlot>> pending;
  bool loaded = false;

  ScriptThread thread;  // last: it ends before the rest goes away

  void setUp();
  void installConsole();
  void installNativeModules();
  void installAppRegistry();
  std::string loadBundle();
  void tearDown();

  void settle(const std::shared_ptr<PromiseSlot>& slot, bool resolved, const std::function<JSValueRef()>& value) {
    if (!ctx || slot->settled) return;
    slot->settled = true;
    JSValueRef arg = value();
    JSObjectCallAsFunction(ctx, resolved ? slot->resolve : slot->reject, nullptr, 1, &arg, nullptr);
    JSValueUnprotect(ctx, slot->resolve);
    JSValueUnprotect(ctx, slot->reject);
    pending.erase(slot);
  }

  static JSValueRef callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                               const JSValueRef argv[], JSValueRef* exception);
};

// The methods that cls and its superclasses export, first of a name kept.
std::vector<RCTModuleMethod> exportedMethods(Class* cls, const std::string& moduleName);

}  // namespace host
