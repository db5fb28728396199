/*
 * Runs a script bundle on the bridge's own thread and exposes the registered native modules to it.
 * The constructor names each registered module class, skips duplicate names, reads its exported
 * methods, gives it a serial queue and makes its instance there, then posts set-up and bundle
 * loading to the script thread. runApplication and dispatchToScriptThread post their work to that
 * same thread. Impl holds the script context, the method entries the native functions point at and
 * the pending promise slots; when the bridge is destroyed, tearDown frees them on the script
 * thread.
 */
#include "host/script/script_bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "host/foundation/percent_encoding.h"
#include "host/script/bridge_module.h"
#include "host/script/script_bridge_impl.h"
#include "host/script/script_value_helpers.h"

namespace host {

namespace {

// "file:///a/b%20c" -> "/a/b c"; a plain path stays as it is.
bool pathFromURL(const std::string& url, std::string& path, std::string& error) {
  std::string_view u = url;
  if (u.rfind("file://", 0) == 0) {
    u.remove_prefix(7);
    if (u.rfind("localhost/", 0) == 0) u.remove_prefix(9);
    if (u.empty() || u.front() != '/') {
      error = "the file URL \"" + url + "\" names another host";
      return false;
    }
    // A "%" that starts no escape stands for itself.
    std::string out = *percentDecode(u, MalformedEscape::Keep);
    // A decoded %00 would cut the path short at the file-system call, so it is refused.
    if (out.find('\0') != std::string::npos) {
      error = "the file URL \"" + url + "\" holds a NUL character";
      return false;
    }
    path = out;
    return true;
  }
  // Any other text with a scheme is refused; text without "://" is taken as a path as it stands.
  if (u.find("://") != std::string_view::npos) {
    error = "only file URLs can be loaded, not \"" + url + "\"";
    return false;
  }
  path = url;
  return true;
}

// "SyntaxError: Unexpected token ';' (index.jsbundle:3)"
std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text = RCTStringFromScript(ctx, exception);
  // Thrown objects may carry line and sourceURL. The location is added only when line is a number,
  // and the file part only when sourceURL is a string.
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    JSValueRef line = getProperty(ctx, object, "line");
    JSValueRef source = getProperty(ctx, object, "sourceURL");
    if (line && JSValueIsNumber(ctx, line)) {
      std::string where = source && JSValueIsString(ctx, source) ? RCTStringFromScript(ctx, source) : "";
      text += " (" + (where.empty() ? std::string() : where + ":") +
              std::to_string(static_cast<long long>(JSValueToNumber(ctx, line, nullptr))) + ")";
    }
  }
  return text;
}

// Every console level lands here: the arguments are joined by single spaces into one log line, and
// the level itself is not recorded.
JSValueRef consoleLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  std::string line;
  for (size_t i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += RCTStringFromScript(ctx, argv[i]);
  }
  NSLogLine(line);
  return JSValueMakeUndefined(ctx);
}

// AppRegistry is plain script: the bundle registers factories, the root view
// runs one of them with its properties.
constexpr const char* kAppRegistrySource = R"JS(
(function (global) {
  var factories = Object.create(null);
  Object.defineProperty(global, 'AppRegistry', { enumerable: false, value: Object.freeze({
    registerComponent: function (name, factory) {
      if (typeof name !== 'string') throw new TypeError('AppRegistry.registerComponent: the name must be a string');
      if (typeof factory !== 'function') throw new TypeError('AppRegistry.registerComponent: "' + name + '" needs a factory function');
      factories[name] = factory;
      return name;
    },
    runApplication: function (name, parameters) {
      var factory = factories[name];
      if (!factory) throw new Error('no module "' + name + '" is registered with AppRegistry');
      var props = (parameters && parameters.initialProps) || {};
      var component = factory();
      if (typeof component !== 'function') return component;
      if (component.prototype && typeof component.prototype.render === 'function') return new component(props).render();
      return component(props);
    }
  })});
})(this);
)JS";

}  // namespace

void RCTBridge::Impl::setUp() {
  // Console and NativeModules exist before AppRegistry's source is evaluated, and all three exist
  // before loadBundle runs the bundle.
  ctx = JSGlobalContextCreate(nullptr);
  ScriptString name("renhost launcher");
  JSGlobalContextSetName(ctx, name.ref);
  installConsole();
  installNativeModules();
  installAppRegistry();
}

void RCTBridge::Impl::installConsole() {
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  for (const char* level : {"log", "info", "warn", "error", "debug"}) {
    ScriptString fnName(level);
    setProperty(ctx, console, level, JSObjectMakeFunctionWithCallback(ctx, fnName.ref, consoleLog));
  }
  setProperty(ctx, JSContextGetGlobalObject(ctx), "console", console, kJSPropertyAttributeDontEnum);
}

void RCTBridge::Impl::installNativeModules() {
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "NativeMethod";
  def.callAsFunction = &Impl::callMethod;
  // One class serves every native method. Each function object carries its MethodEntry as private
  // data, and callMethod reads it to tell which module and method was called.
  method_class = JSClassCreate(&def);

  JSObjectRef nativeModules = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& module : modules) {
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    for (const RCTModuleMethod& method : module->methods) {
      // The entry points into module->methods, so that vector must not change while the context
      // lives; entries owns what the function objects point at.
      entries.push_back(std::make_unique<MethodEntry>(MethodEntry{this, module, &method}));
      JSObjectRef fn = JSObjectMake(ctx, method_class, entries.back().get());
      setProperty(ctx, object, method.jsName, fn, kJSPropertyAttributeReadOnly);
    }
    setProperty(ctx, nativeModules, module->name, object, kJSPropertyAttributeReadOnly);
  }
  setProperty(ctx, JSContextGetGlobalObject(ctx), "NativeModules", nativeModules,
              kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
}

void RCTBridge::Impl::installAppRegistry() {
  ScriptString source(kAppRegistrySource);
  ScriptString url("renhost://AppRegistry.js");
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source.ref, nullptr, url.ref, 1, &exception);
  // A failure here is only logged and the bundle still loads; runApplication may then report
  // AppRegistry.runApplication as missing.
  if (exception) NSLog("RCTBridge: AppRegistry set-up failed: {}", describeException(ctx, exception));
}

std::string RCTBridge::Impl::loadBundle() {
  std::string path, error;
  if (!pathFromURL(bundle_path, path, error)) return error;
  std::ifstream in(path, std::ios::binary);
  // errno is read right after the failed open, before any other call can change it.
  if (!in) return "cannot read the script bundle \"" + path + "\": " + std::strerror(errno);
  std::ostringstream text;
  text << in.rdbuf();
  ScriptString source(text.str());
  // The file name alone becomes the source URL, so exception locations read like
  // "index.jsbundle:3".
  ScriptString url(lastPathComponent(path));
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source.ref, nullptr, url.ref, 1, &exception);
  if (exception) return "the script bundle \"" + path + "\" failed: " + describeException(ctx, exception);
  // The empty string means success, the same convention the Completion callbacks get.
  return {};
}

void RCTBridge::Impl::tearDown() {
  if (!ctx) return;
  // Pending promise callbacks are unprotected and marked settled before the context is released,
  // since their values belong to that context.
  for (const auto& slot : pending) {
    JSValueUnprotect(ctx, slot->resolve);
    JSValueUnprotect(ctx, slot->reject);
    slot->settled = true;
  }
  pending.clear();
  JSGlobalContextRelease(ctx);
  ctx = nullptr;
  JSClassRelease(method_class);
  method_class = nullptr;
  // Entries go last; the function objects that pointed at them were released with the context
  // above.
  entries.clear();
}

// ---- RCTBridge ------------------------------------------------------------------

RCTBridge::RCTBridge(std::string bundlePath, Completion loaded)
    : bundle_path_(bundlePath), impl_(std::make_shared<Impl>()) {
  impl_->bundle_path = std::move(bundlePath);
  // Registration order decides which of two classes with the same script name is kept: the first
  // one.
  for (Class* cls : RCTGetModuleClasses()) {
    std::string name;
    try {
      name = RCTBridgeModuleNameForClass(cls);
    } catch (const std::exception& e) {
      NSLog("RCTBridge: cannot name module class {}: {}", cls->name(), e.what());
      continue;
    }
    bool taken =
        std::any_of(impl_->modules.begin(), impl_->modules.end(), [&](const auto& m) { return m->name == name; });
    if (taken) {
      NSLog("RCTBridge: two module classes are named {}; {} is left out", name, cls->name());
      continue;
    }
    auto module = std::make_shared<ModuleData>();
    module->name = name;
    module->cls = cls;
    // Methods are read here, before the script thread starts, so setUp can build NativeModules
    // from them.
    module->methods = exportedMethods(cls, name);
    module->queue = dispatch_queue_create(name);
    // The one instance is made on the module's own queue, before its first call.
    dispatch_async(module->queue, [module] {
      try {
        module->instance = newObject(module->cls);
      } catch (const std::exception& e) {
        NSLog("RCTBridge: cannot make module {}: {}", module->name, e.what());
      }
      if (!module->instance) NSLog("RCTBridge: module {} could not be made; its calls do nothing", module->name);
    });
    impl_->modules.push_back(std::move(module));
  }

  // The posted tasks hold Impl by shared_ptr, so it outlives the RCTBridge until the script thread
  // has run them.
  std::shared_ptr<Impl> impl = impl_;
  impl_->thread.post([impl, loaded = std::move(loaded)] {
    impl->setUp();
    std::string error = impl->loadBundle();
    // runApplication checks this flag, so after a failed load every run ends in an error message
    // instead of a script call.
    impl->loaded = error.empty();
    if (!error.empty()) NSLog("RCTBridge: {}", error);
    if (loaded) loaded(error);
  });
}

RCTBridge::~RCTBridge() {
  std::shared_ptr<Impl> impl = impl_;
  // Teardown is handed to the script thread, where the context was made and used.
  impl_->thread.closeWith([impl] { impl->tearDown(); });
}

void RCTBridge::runApplication(const std::string& moduleName, std::shared_ptr<NSDictionary> initialProperties,
                               Completion done) {
  std::shared_ptr<Impl> impl = impl_;
  impl_->thread.post([impl, moduleName, initialProperties, done = std::move(done)] {
    std::string error;
    if (!impl->loaded) {
      error = "module \"" + moduleName + "\" not run: the script bundle did not load";
    } else {
      JSContextRef ctx = impl->ctx;
      JSObjectRef registry =
          JSValueToObject(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), "AppRegistry"), nullptr);
      JSValueRef run = registry ? getProperty(ctx, registry, "runApplication") : nullptr;
      JSObjectRef parameters = JSObjectMake(ctx, nullptr, nullptr);
      setProperty(ctx, parameters, "initialProps",
                  initialProperties ? RCTObjectToScript(ctx, initialProperties) : JSObjectMake(ctx, nullptr, nullptr));
      JSValueRef args[] = {makeString(ctx, moduleName), parameters};
      JSValueRef exception = nullptr;
      if (run && JSValueIsObject(ctx, run))
        JSObjectCallAsFunction(ctx, JSValueToObject(ctx, run, nullptr), registry, 2, args, &exception);
      else
        error = "AppRegistry.runApplication is missing";
      if (exception) error = "module \"" + moduleName + "\" failed: " + describeException(ctx, exception);
      if (!error.empty()) NSLog("RCTBridge: {}", error);
    }
    // done gets the empty string on success and the message otherwise, and it is called on the
    // script thread.
    if (done) done(error);
  });
}

bool RCTBridge::dispatchToScriptThread(std::function<void(JSGlobalContextRef)> task) {
  std::shared_ptr<Impl> impl = impl_;
  return impl_->thread.post([impl, task = std::move(task)] {
    // Tasks that run after tearDown, when ctx is null, are dropped.
    if (impl->ctx) task(impl->ctx);
  });
}

void RCTBridge::waitForScriptThread() {
  // Waiting on the script thread from the script thread itself would never end, so the call
  // returns at once there.
  if (isScriptThread()) return;
  std::promise<void> done;
  auto future = done.get_future();
  // When the post is refused, nothing would ever set the promise, so the call returns without
  // waiting.
  if (!impl_->thread.post([&done] { done.set_value(); })) return;
  future.wait();
}

bool RCTBridge::isScriptThread() const { return impl_->thread.isCurrent(); }

// Linear search by script name; the result is null for a name no module has.
dispatch_queue_t RCTBridge::methodQueueForModule(std::string_view moduleName) const {
  for (const auto& m : impl_->modules)
    if (m->name == moduleName) return m->queue;
  return nullptr;
}

std::vector<std::string> RCTBridge::moduleNames() const {
  std::vector<std::string> names;
  for (const auto& m : impl_->modules) names.push_back(m->name);
  return names;
}

}  // namespace host
