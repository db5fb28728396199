#include "host/script/bridge_module.h"

#include <algorithm>
#include <mutex>

namespace host {

namespace {

struct ModuleList {
  std::mutex mutex;
  std::vector<Class*> classes;
};

// Made on first use and never destroyed: +load runs during static
// initialisation, and the script thread may still read it while the process exits.
ModuleList& moduleList() {
  static ModuleList* list = new ModuleList;
  return *list;
}

}  // namespace

void RCTRegisterModule(Class* moduleClass) {
  if (!moduleClass) return;
  ModuleList& list = moduleList();
  std::lock_guard lock(list.mutex);
  if (std::find(list.classes.begin(), list.classes.end(), moduleClass) == list.classes.end())
    list.classes.push_back(moduleClass);
}

std::vector<Class*> RCTGetModuleClasses() {
  ModuleList& list = moduleList();
  std::lock_guard lock(list.mutex);
  return list.classes;
}

std::string RCTBridgeModuleNameForClass(Class* moduleClass) {
  if (!moduleClass) return {};
  if (moduleClass->classMethod("moduleName")) {
    Value v = send(Value(moduleClass), "moduleName");
    std::string name;
    if (auto* o = std::get_if<id>(&v)) {
      if (auto s = std::dynamic_pointer_cast<NSString>(*o)) name = s->str();
    } else if (auto* c = std::get_if<const char*>(&v)) {
      if (*c) name = *c;
    }
    if (!name.empty()) return name;
  }
  std::string name = moduleClass->name();
  // Only one of the framework's own prefixes goes.
  for (std::string_view prefix : {std::string_view("RCT"), std::string_view("RK")}) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      name.erase(0, prefix.size());
      break;
    }
  }
  return name;
}

namespace {
const bool registered = ClassBuilder::make<RCTPromiseResolveBlock>("RCTPromiseResolveBlock").commit() &&
                        ClassBuilder::make<RCTPromiseRejectBlock>("RCTPromiseRejectBlock").commit();
}  // namespace

}  // namespace host
