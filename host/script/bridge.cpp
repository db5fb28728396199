/*
 * Embeds a JavaScriptCore context behind a bridge that exposes native module classes to a script
 * bundle. The constructor finds module classes and collects their exported methods. It gives each
 * module its own dispatch queue, where the module's instance is made. It then posts set-up to a
 * serial script thread, which creates the context, installs console, NativeModules and a
 * script-side AppRegistry, and evaluates the bundle file. A script call to a NativeModules
 * function reaches callMethod, which converts the arguments by their declared types and runs the
 * selector on the module's queue; promise-returning methods get resolve and reject blocks that
 * post settlement back to the script thread. Destruction closes the script thread with a tear-down
 * that releases the context.
 */
#include "host/script/bridge.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <map>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include "host/foundation/percent_encoding.h"
#include "host/script/bridge_module.h"
#include "host/script/module_method.h"

namespace host {

namespace {

// ---- Strings ---------------------------------------------------------------

struct ScriptString {
  // Owns one JSStringRef and releases it exactly once, which is why copying is disabled. The view
  // is copied into a std::string because the create call needs a NUL-terminated C string, so text
  // with an embedded NUL is cut off at the first NUL.
  explicit ScriptString(std::string_view text) : ref(JSStringCreateWithUTF8CString(std::string(text).c_str())) {}
  ~ScriptString() { JSStringRelease(ref); }
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;
  JSStringRef ref;
};

// The buffer is sized by the worst case, and the written count includes the terminating NUL, so it
// is trimmed to written - 1. For example, "abc" gives written 4 and a result of length 3; a
// written count of 0 gives an empty string.
std::string toUTF8(JSStringRef s) {
  std::size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  std::size_t written = JSStringGetUTF8CString(s, out.data(), max);
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

JSValueRef makeString(JSContextRef ctx, std::string_view text) {
  ScriptString s(text);
  return JSValueMakeString(ctx, s.ref);
}

// For a constructor other than "Error", the name is looked up on the global object and called with
// the message; "TypeError", for example, finds the global TypeError. If the lookup gives no object
// or the construction gives null, a plain Error is made instead.
JSValueRef makeError(JSContextRef ctx, const std::string& message, const char* constructor = "Error") {
  JSValueRef arg = makeString(ctx, message);
  if (std::string_view(constructor) != "Error") {
    ScriptString name(constructor);
    JSValueRef ctor = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.ref, nullptr);
    if (ctor && JSValueIsObject(ctx, ctor)) {
      JSObjectRef made = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, ctor, nullptr), 1, &arg, nullptr);
      if (made) return made;
    }
  }
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  ScriptString s(name);
  return JSObjectGetProperty(ctx, object, s.ref, nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone) {
  ScriptString s(name);
  JSObjectSetProperty(ctx, object, s.ref, value, attributes, nullptr);
}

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
    // A decoded "%00" would put a NUL into the path, and the file open could not carry it past
    // that point.
    if (out.find('\0') != std::string::npos) {
      error = "the file URL \"" + url + "\" holds a NUL character";
      return false;
    }
    path = out;
    return true;
  }
  if (u.find("://") != std::string_view::npos) {
    error = "only file URLs can be loaded, not \"" + url + "\"";
    return false;
  }
  path = url;
  return true;
}

// "SyntaxError: Unexpected token ';' (index.jsbundle:3)"
std::string describeException(JSContextRef ctx, JSValueRef exception) {
  // The exception's text comes from script ToString. When the exception is an object with a
  // numeric "line", "(source:line)" is appended, or just "(line)" when "sourceURL" is not a
  // string.
  std::string text = RCTStringFromScript(ctx, exception);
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

// ---- The script thread -----------------------------------------------------

// The script thread: a serial queue whose tasks, should one fail, are logged.
class ScriptThread {
 public:
  using Task = std::function<void()>;

  // The task is wrapped so that a thrown std::exception is logged instead of escaping the queue;
  // the result is whatever the queue's post reports.
  bool post(Task task) { return queue_.post(guarded(std::move(task))); }
  // last runs after every task posted so far, and nothing runs after it.
  void closeWith(Task last) { queue_.close(last ? guarded(std::move(last)) : Task()); }
  bool isCurrent() const { return queue_.isCurrent(); }

 private:
  // Only std::exception is caught; anything else thrown leaves the wrapper.
  static Task guarded(Task task) {
    return [task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        NSLog("RCTBridge: a script-thread task failed: {}", e.what());
      }
    };
  }

  SerialQueue queue_{"renhost.script"};
};

// ---- Modules -----------------------------------------------------------------

struct ModuleData {
  std::string name;
  Class* cls = nullptr;
  // Serializes the creation of the module's instance and every call into it.
  dispatch_queue_t queue;
  // Exported methods in discovery order; no two share a jsName.
  std::vector<RCTModuleMethod> methods;
  id instance;  // made and used on the module's queue only
};

}  // namespace

// One deferred promise's resolve and reject functions, kept protected from garbage collection
// while the slot sits in Impl::pending. settled makes the first of resolve, reject or tear-down
// win; any later attempt does nothing.
struct PromiseSlot {
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  bool settled = false;
};

// Private data of each NativeMethod function object. method points into module->methods, which the
// shared module pointer keeps alive. Entries are owned by Impl::entries and freed in tearDown
// after the context is released.
struct MethodEntry {
  RCTBridge::Impl* impl;
  std::shared_ptr<ModuleData> module;
  const RCTModuleMethod* method;
};

// Shared so that promise blocks can hold weak references and posted tasks can hold strong ones.
// Members marked script thread only are read and written only from tasks on thread.
struct RCTBridge::Impl : std::enable_shared_from_this<RCTBridge::Impl> {
  std::string bundle_path;
  std::vector<std::shared_ptr<ModuleData>> modules;  // fixed after construction

  // Script thread only.
  JSGlobalContextRef ctx = nullptr;
  JSClassRef method_class = nullptr;
  std::vector<std::unique_ptr<MethodEntry>> entries;
  // Slots whose promises are still open; tearDown unprotects whatever is left here.
  std::set<std::shared_ptr<PromiseSlot>> pending;
  // Set only when the bundle evaluated without an exception; runApplication refuses to run
  // otherwise.
  bool loaded = false;

  ScriptThread thread;  // last: it ends before the rest goes away

  void setUp();
  void installConsole();
  void installNativeModules();
  void installAppRegistry();
  std::string loadBundle();
  void tearDown();

  // Does nothing after tear-down (ctx null) or when the slot is already settled. The flag is set
  // before value() runs, and value() is only called here, so conversion to a script value happens
  // on the script thread. Resolve and reject are both unprotected afterwards, because only one of
  // them is ever called.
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

namespace {

// Every console level shares this callback. Arguments are joined by single spaces after script
// ToString, so console.log("a", 1) logs "a 1".
JSValueRef consoleLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef*) {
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

// Runs as the first script-thread task, before loadBundle, so the bundle finds console,
// NativeModules and AppRegistry already on the global object.
void RCTBridge::Impl::setUp() {
  ctx = JSGlobalContextCreate(nullptr);
  ScriptString name("renhost launcher");
  JSGlobalContextSetName(ctx, name.ref);
  installConsole();
  installNativeModules();
  installAppRegistry();
}

// console is installed non-enumerable, so it does not appear among enumerated global properties.
void RCTBridge::Impl::installConsole() {
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  for (const char* level : {"log", "info", "warn", "error", "debug"}) {
    ScriptString fnName(level);
    setProperty(ctx, console, level, JSObjectMakeFunctionWithCallback(ctx, fnName.ref, consoleLog));
  }
  setProperty(ctx, JSContextGetGlobalObject(ctx), "console", console, kJSPropertyAttributeDontEnum);
}

// A single class whose callAsFunction is callMethod backs every native function; each function
// object's private data is its own MethodEntry. &method stays valid because a module's methods are
// fixed after construction. Module objects and their functions are read-only properties.
void RCTBridge::Impl::installNativeModules() {
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "NativeMethod";
  def.callAsFunction = &Impl::callMethod;
  method_class = JSClassCreate(&def);

  JSObjectRef nativeModules = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& module : modules) {
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    for (const RCTModuleMethod& method : module->methods) {
      entries.push_back(std::make_unique<MethodEntry>(MethodEntry{this, module, &method}));
      JSObjectRef fn = JSObjectMake(ctx, method_class, entries.back().get());
      setProperty(ctx, object, method.jsName, fn, kJSPropertyAttributeReadOnly);
    }
    setProperty(ctx, nativeModules, module->name, object, kJSPropertyAttributeReadOnly);
  }
  setProperty(ctx, JSContextGetGlobalObject(ctx), "NativeModules", nativeModules,
              kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
}

// A failure here is only logged; the bundle still loads, and runApplication later reports that
// AppRegistry.runApplication is missing.
void RCTBridge::Impl::installAppRegistry() {
  ScriptString source(kAppRegistrySource);
  ScriptString url("renhost://AppRegistry.js");
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source.ref, nullptr, url.ref, 1, &exception);
  if (exception) NSLog("RCTBridge: AppRegistry set-up failed: {}", describeException(ctx, exception));
}

// Returns an empty string on success or an error message otherwise. The whole file is read in
// binary mode, and its last path component serves as the source URL, so exceptions read like
// "index.jsbundle:3".
std::string RCTBridge::Impl::loadBundle() {
  std::string path, error;
  if (!pathFromURL(bundle_path, path, error)) return error;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the script bundle \"" + path + "\": " + std::strerror(errno);
  std::ostringstream text;
  text << in.rdbuf();
  ScriptString source(text.str());
  ScriptString url(lastPathComponent(path));
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source.ref, nullptr, url.ref, 1, &exception);
  if (exception) return "the script bundle \"" + path + "\" failed: " + describeException(ctx, exception);
  return {};
}

// Does nothing when there is no context, so a second call is harmless. Open promise functions are
// unprotected while the context still exists, and the slots are marked settled. The MethodEntry
// objects that native functions point at are freed only after the context is released.
void RCTBridge::Impl::tearDown() {
  if (!ctx) return;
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
  entries.clear();
}

namespace {

// A missing reference counts as nullish, alongside null and undefined.
bool isNullish(JSContextRef ctx, JSValueRef v) { return !v || JSValueIsNull(ctx, v) || JSValueIsUndefined(ctx, v); }

// The default case covers the promise-block parameter types.
const char* typeName(RCTArgumentType type) {
  switch (type) {
    case RCTArgumentType::String: return "a string";
    case RCTArgumentType::Number: return "a number";
    case RCTArgumentType::Array: return "an array";
    case RCTArgumentType::Dictionary: return "an object";
    case RCTArgumentType::Object: return "a value";
    case RCTArgumentType::Double: return "a number";
    case RCTArgumentType::Integer: return "an integer";
    case RCTArgumentType::Boolean: return "a boolean";
    default: return "a promise block";
  }
}

// One script argument as the parameter's type takes it; false (with *exception
// set) when it does not fit.
bool argumentFromScript(JSContextRef ctx, RCTArgumentType type, JSValueRef v, Value& out, JSValueRef* exception) {
  switch (type) {
    case RCTArgumentType::String:
      // String, Number, Array and Dictionary accept null or undefined as a nil object; Double,
      // Integer and Boolean do not.
      if (isNullish(ctx, v)) return out = Value(id()), true;
      if (!JSValueIsString(ctx, v)) return false;
      out = Value(id(NSString::make(RCTStringFromScript(ctx, v))));
      return true;
    case RCTArgumentType::Number:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      // A script boolean passed as a Number becomes a bool-flagged NSNumber, which
      // RCTObjectToScript turns back into a boolean.
      if (JSValueIsBoolean(ctx, v)) return out = Value(id(NSNumber::numberWithBool(JSValueToBoolean(ctx, v)))), true;
      if (!JSValueIsNumber(ctx, v)) return false;
      out = Value(id(NSNumber::numberWithDouble(JSValueToNumber(ctx, v, nullptr))));
      return true;
    case RCTArgumentType::Array:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      if (!JSValueIsArray(ctx, v)) return false;
      out = Value(RCTObjectFromScript(ctx, v, exception));
      // The conversion can fail deep inside the array, for example on a nested function, and then
      // it has already set *exception.
      return !*exception;
    case RCTArgumentType::Dictionary:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      // Arrays and functions are objects too, so both are excluded explicitly.
      if (!JSValueIsObject(ctx, v) || JSValueIsArray(ctx, v) ||
          JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr)))
        return false;
      out = Value(RCTObjectFromScript(ctx, v, exception));
      return !*exception;
    // Takes any value objectFromScript accepts, including nullish, which becomes nil.
    case RCTArgumentType::Object:
      out = Value(RCTObjectFromScript(ctx, v, exception));
      return !*exception;
    case RCTArgumentType::Double:
      if (!v || !JSValueIsNumber(ctx, v)) return false;
      out = Value(JSValueToNumber(ctx, v, nullptr));
      return true;
    case RCTArgumentType::Integer: {
      if (!v || !JSValueIsNumber(ctx, v)) return false;
      double d = JSValueToNumber(ctx, v, nullptr);
      // 3 passes; 3.5, NaN and Infinity are refused.
      if (!std::isfinite(d) || d != std::trunc(d)) return false;
      out = Value(static_cast<std::int64_t>(d));
      return true;
    }
    case RCTArgumentType::Boolean:
      // Numbers are accepted and converted by script truthiness: 0 and NaN give false, any other
      // number gives true.
      if (!v || !(JSValueIsBoolean(ctx, v) || JSValueIsNumber(ctx, v))) return false;
      out = Value(JSValueToBoolean(ctx, v));
      return true;
    default:
      return false;
  }
}

}  // namespace

JSValueRef RCTBridge::Impl::callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  // A function object without private data yields undefined.
  auto* entry = static_cast<MethodEntry*>(JSObjectGetPrivate(function));
  if (!entry) return JSValueMakeUndefined(ctx);
  Impl* impl = entry->impl;
  const RCTModuleMethod& method = *entry->method;
  // For example "Storage.get", used as a prefix in every error message.
  const std::string where = entry->module->name + "." + method.jsName;

  std::vector<Value> args;
  args.reserve(method.params.size());
  // Exactly scriptArity arguments are converted: missing ones become undefined and extra ones are
  // ignored. With params [String, Number] and a call with just ("a"), the Number gets undefined
  // and so nil. The reserve uses params.size() because the promise blocks are appended later.
  for (std::size_t i = 0; i < method.scriptArity(); ++i) {
    Value v;
    JSValueRef arg = i < argc ? argv[i] : JSValueMakeUndefined(ctx);
    if (!argumentFromScript(ctx, method.params[i], arg, v, exception)) {
      // A conversion that already raised an error, such as a value nested too deep, keeps its own
      // error. Otherwise the call fails with, for example, "Storage.get: argument 2 must be a
      // number".
      if (!*exception)
        *exception = makeError(ctx, where + ": argument " + std::to_string(i + 1) + " must be " +
                                        typeName(method.params[i]), "TypeError");
      return JSValueMakeUndefined(ctx);
    }
    args.push_back(std::move(v));
  }

  JSValueRef result = JSValueMakeUndefined(ctx);
  // The promise's functions are protected and tracked in pending. The resolve and reject blocks
  // hold only a weak Impl, so settling after the bridge is gone does nothing, and they post the
  // settlement to the script thread because the module's queue must not touch the context. Both
  // blocks go last in args.
  if (method.returnsPromise) {
    auto slot = std::make_shared<PromiseSlot>();
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &slot->resolve, &slot->reject, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    JSValueProtect(ctx, slot->resolve);
    JSValueProtect(ctx, slot->reject);
    impl->pending.insert(slot);
    std::weak_ptr<Impl> weak = impl->weak_from_this();
    auto resolver = std::make_shared<RCTPromiseResolveBlock>([weak, slot](const id& value) {
      if (auto self = weak.lock())
        self->thread.post([self, slot, value] {
          self->settle(slot, true, [&] { return RCTObjectToScript(self->ctx, value); });
        });
    });
    auto rejecter = std::make_shared<RCTPromiseRejectBlock>(
        [weak, slot](const std::string& code, const std::string& message, const id&) {
          if (auto self = weak.lock())
            self->thread.post([self, slot, code, message] {
              self->settle(slot, false, [&] {
                // The message is used, or the code when the message is empty; reject("E_X", "")
                // gives Error("E_X") with code "E_X".
                JSValueRef error = makeError(self->ctx, message.empty() ? code : message);
                setProperty(self->ctx, JSValueToObject(self->ctx, error, nullptr), "code",
                            makeString(self->ctx, code));
                return error;
              });
            });
        });
    args.push_back(Value(id(resolver)));
    args.push_back(Value(id(rejecter)));
    result = promise;
  }

  auto module = entry->module;
  std::string selector = method.selector;
  // An asynchronous call returns at once, with undefined or the promise. The arguments move into
  // the block run on the module's queue.
  if (!method.isSync) {
    bool promise = method.returnsPromise;
    dispatch_async(module->queue, [module, selector, where, promise, args = std::move(args)] {
      std::string failure;
      try {
        if (!module->instance) throw std::runtime_error("the module has no instance");
        send(Value(module->instance), selector, args);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure.empty()) return;
      NSLog("RCTBridge: {} failed: {}", where, failure);
      // The script learns of it too, unless the module settled the promise before failing.
      if (promise)
        if (auto reject = std::dynamic_pointer_cast<RCTPromiseRejectBlock>(std::get<id>(args.back())))
          (*reject)("E_MODULE", where + " failed: " + failure, nullptr);
    });
    return result;
  }

  // A synchronous call still runs on the module's queue; the script waits for it.
  auto done = std::make_shared<std::promise<Value>>();
  // The script thread blocks here until the module's queue has run the call.
  auto future = done->get_future();
  dispatch_async(module->queue, [module, selector, done, args = std::move(args)] {
    try {
      if (!module->instance) throw std::runtime_error("the module has no instance");
      done->set_value(send(Value(module->instance), selector, args));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    // The module's result is converted as a Value. An exception thrown by the module is rethrown
    // by get(), and one derived from std::exception becomes a script Error.
    return RCTValueToScript(ctx, future.get());
  } catch (const std::exception& e) {
    *exception = makeError(ctx, where + " failed: " + e.what());
    return JSValueMakeUndefined(ctx);
  }
}

// ---- RCTBridge ------------------------------------------------------------------

namespace {

// Walks from cls up through its superclasses. The seen set makes a selector met in a subclass hide
// the same selector further up. Each descriptor selector is sent to cls itself, not to c, so the
// most derived implementation answers. Its result must be a non-null void* pointing to an
// RCTMethodInfo, and the parsed selector must be an instance method of cls. On a repeated jsName
// the first one found is kept, and an exception skips only that method.
std::vector<RCTModuleMethod> exportedMethods(Class* cls, const std::string& moduleName) {
  std::vector<RCTModuleMethod> methods;
  std::set<std::string> seen;
  for (Class* c = cls; c; c = c->superclass()) {
    for (const Method& m : c->classMethods()) {
      if (m.selector.rfind(RCTExportPrefix, 0) != 0 || !seen.insert(m.selector).second) continue;
      try {
        Value v = send(Value(cls), m.selector);
        auto* info = std::get_if<void*>(&v);
        if (!info || !*info) {
          NSLog("RCTBridge: {} +{} gives no method descriptor; nothing exported", moduleName, m.selector);
          continue;
        }
        RCTModuleMethod method = RCTParseMethodInfo(*static_cast<const RCTMethodInfo*>(*info));
        if (!cls->instanceMethod(method.selector)) {
          NSLog("RCTBridge: {} exports {} but has no operation {}", moduleName, method.jsName, method.selector);
          continue;
        }
        bool clash = std::any_of(methods.begin(), methods.end(),
                                 [&](const RCTModuleMethod& other) { return other.jsName == method.jsName; });
        if (clash) {
          NSLog("RCTBridge: {} exports {} twice; the first is kept", moduleName, method.jsName);
          continue;
        }
        methods.push_back(std::move(method));
      } catch (const std::exception& e) {
        NSLog("RCTBridge: {} +{}: {}", moduleName, m.selector, e.what());
      }
    }
  }
  return methods;
}

}  // namespace

// bundle_path_ copies bundlePath in the initializer, before the body moves it into impl. Modules
// keep the order given by RCTGetModuleClasses, and of two classes with one name the first is kept.
RCTBridge::RCTBridge(std::string bundlePath, Completion loaded)
    : bundle_path_(bundlePath), impl_(std::make_shared<Impl>()) {
  impl_->bundle_path = std::move(bundlePath);
  for (Class* cls : RCTGetModuleClasses()) {
    std::string name;
    try {
      name = RCTBridgeModuleNameForClass(cls);
    } catch (const std::exception& e) {
      NSLog("RCTBridge: cannot name module class {}: {}", cls->name(), e.what());
      continue;
    }
    bool taken = std::any_of(impl_->modules.begin(), impl_->modules.end(),
                             [&](const auto& m) { return m->name == name; });
    if (taken) {
      NSLog("RCTBridge: two module classes are named {}; {} is left out", name, cls->name());
      continue;
    }
    auto module = std::make_shared<ModuleData>();
    module->name = name;
    module->cls = cls;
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

  std::shared_ptr<Impl> impl = impl_;
  // The loaded callback runs on the script thread with an empty string on success or the error
  // text.
  impl_->thread.post([impl, loaded = std::move(loaded)] {
    impl->setUp();
    std::string error = impl->loadBundle();
    impl->loaded = error.empty();
    if (!error.empty()) NSLog("RCTBridge: {}", error);
    if (loaded) loaded(error);
  });
}

RCTBridge::~RCTBridge() {
  std::shared_ptr<Impl> impl = impl_;
  // The tear-down runs after every task already queued. The lambda's strong reference keeps Impl
  // alive until then, and afterwards a null ctx makes any settle do nothing.
  impl_->thread.closeWith([impl] { impl->tearDown(); });
}

void RCTBridge::runApplication(const std::string& moduleName, std::shared_ptr<NSDictionary> initialProperties,
                               Completion done) {
  std::shared_ptr<Impl> impl = impl_;
  // Posted to the same serial thread, so it runs after set-up and bundle load.
  impl_->thread.post([impl, moduleName, initialProperties, done = std::move(done)] {
    std::string error;
    if (!impl->loaded) {
      error = "module \"" + moduleName + "\" not run: the script bundle did not load";
    } else {
      JSContextRef ctx = impl->ctx;
      // Calls AppRegistry.runApplication(name, {initialProps}) with the registry as this; missing
      // initial properties become an empty object.
      JSObjectRef registry = JSValueToObject(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), "AppRegistry"), nullptr);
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
    // done is called on the script thread with an empty string on success or the error text.
    if (done) done(error);
  });
}

bool RCTBridge::dispatchToScriptThread(std::function<void(JSGlobalContextRef)> task) {
  std::shared_ptr<Impl> impl = impl_;
  return impl_->thread.post([impl, task = std::move(task)] {
    // The task is skipped when no context exists, as after tear-down.
    if (impl->ctx) task(impl->ctx);
  });
}

void RCTBridge::waitForScriptThread() {
  // Waiting from the script thread itself would block the queue that must complete the wait.
  if (isScriptThread()) return;
  std::promise<void> done;
  auto future = done.get_future();
  // A marker task is posted, and the wait ends once every task queued ahead of it has run. If the
  // post is refused, nothing is waited for. done may live on the stack because this frame waits
  // for the task.
  if (!impl_->thread.post([&done] { done.set_value(); })) return;
  future.wait();
}

bool RCTBridge::isScriptThread() const { return impl_->thread.isCurrent(); }

// Linear search by name; an unknown name gives nullptr.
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

// ---- Conversions ----------------------------------------------------------------

std::string RCTStringFromScript(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // Applies script ToString, so 1 gives "1". If the conversion throws, the placeholder text is
  // returned and the exception is dropped.
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  if (!s) return "(a value without a text)";
  std::string out = toUTF8(s);
  JSStringRelease(s);
  return out;
}

// nil becomes null, a bool-flagged NSNumber becomes a boolean and other numbers become doubles;
// arrays and dictionaries are converted recursively. Any other object is logged and passed as
// null.
JSValueRef RCTObjectToScript(JSContextRef ctx, const id& object) {
  if (!object) return JSValueMakeNull(ctx);
  if (auto s = std::dynamic_pointer_cast<NSString>(object)) return makeString(ctx, s->str());
  if (auto n = std::dynamic_pointer_cast<NSNumber>(object))
    return n->isBool() ? JSValueMakeBoolean(ctx, n->boolValue()) : JSValueMakeNumber(ctx, n->doubleValue());
  if (auto a = std::dynamic_pointer_cast<NSArray>(object)) {
    std::vector<JSValueRef> items;
    items.reserve(a->count());
    for (const id& item : a->items()) items.push_back(RCTObjectToScript(ctx, item));
    return JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
  }
  if (auto d = std::dynamic_pointer_cast<NSDictionary>(object)) {
    JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
    for (const auto& [key, value] : d->entries()) setProperty(ctx, out, key, RCTObjectToScript(ctx, value));
    return out;
  }
  NSLog("RCTBridge: {} cannot be passed to the script; it is passed as null", describe(object));
  return JSValueMakeNull(ctx);
}

JSValueRef RCTValueToScript(JSContextRef ctx, const Value& value) {
  struct Visitor {
    JSContextRef ctx;
    JSValueRef operator()(std::monostate) const { return JSValueMakeUndefined(ctx); }
    JSValueRef operator()(bool b) const { return JSValueMakeBoolean(ctx, b); }
    // An int64 becomes a double, so values beyond 2^53 lose precision.
    JSValueRef operator()(std::int64_t i) const { return JSValueMakeNumber(ctx, static_cast<double>(i)); }
    JSValueRef operator()(double d) const { return JSValueMakeNumber(ctx, d); }
    JSValueRef operator()(const char* s) const { return s ? makeString(ctx, s) : JSValueMakeNull(ctx); }
    JSValueRef operator()(const id& o) const { return RCTObjectToScript(ctx, o); }
    JSValueRef operator()(Class* c) const { return c ? makeString(ctx, c->name()) : JSValueMakeNull(ctx); }
    JSValueRef operator()(void*) const { return JSValueMakeUndefined(ctx); }
  };
  return std::visit(Visitor{ctx}, value);
}

namespace {

// A value that holds more than this many values in all (one object held many
// times counts each time) cannot be passed: its copy would take without bound.
constexpr std::size_t kMostValues = std::size_t{1} << 20;

// left is one budget shared by the whole traversal and decremented for every visited value,
// including nullish ones and containers; [1, [2, 3]] uses 5. depth is 0 at the top.
id objectFromScript(JSContextRef ctx, JSValueRef value, JSValueRef* exception, int depth, std::size_t& left) {
  if (left == 0) {
    *exception = makeError(ctx, "a value holding more than " + std::to_string(kMostValues) +
                                    " values cannot be passed to a native module", "TypeError");
    return nullptr;
  }
  --left;
  if (isNullish(ctx, value)) return nullptr;
  if (JSValueIsString(ctx, value)) return NSString::make(RCTStringFromScript(ctx, value));
  // Booleans are tested before numbers so they keep their bool flag.
  if (JSValueIsBoolean(ctx, value)) return NSNumber::numberWithBool(JSValueToBoolean(ctx, value));
  if (JSValueIsNumber(ctx, value)) return NSNumber::numberWithDouble(JSValueToNumber(ctx, value, nullptr));
  if (!JSValueIsObject(ctx, value)) {
    *exception = makeError(ctx, "this kind of value cannot be passed to a native module", "TypeError");
    return nullptr;
  }
  // Only objects are depth-checked, so a primitive at depth 65 still passes; an array or object
  // deeper than 64 levels is refused.
  if (depth > 64) {
    *exception = makeError(ctx, "a value nested more than 64 levels deep cannot be passed to a native module",
                           "TypeError");
    return nullptr;
  }
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (JSObjectIsFunction(ctx, object)) {
    *exception = makeError(ctx, "a function cannot be passed to a native module", "TypeError");
    return nullptr;
  }
  if (JSValueIsArray(ctx, value)) {
    JSValueRef lengthValue = getProperty(ctx, object, "length");
    double length = JSValueToNumber(ctx, lengthValue, nullptr);
    // The length is compared with the remaining budget before anything is reserved, so a huge
    // array is refused without allocating; a NaN length fails !(length >= 0).
    if (!(length >= 0) || length > static_cast<double>(left)) {
      *exception = makeError(ctx, "an array of more than " + std::to_string(kMostValues) +
                                      " values cannot be passed to a native module", "TypeError");
      return nullptr;
    }
    const auto count = static_cast<unsigned>(length);
    std::vector<id> items;
    items.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      items.push_back(
          objectFromScript(ctx, JSObjectGetPropertyAtIndex(ctx, object, i, nullptr), exception, depth + 1, left));
      if (*exception) return nullptr;
    }
    return NSArray::arrayWithObjects(std::move(items));
  }
  // Other objects become dictionaries keyed by their enumerable property names. A std::map orders
  // keys by string, so script property order is not kept. A throwing getter or a failing nested
  // value stops the loop, and the name array is released before either return.
  std::map<std::string, id> entries;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  std::size_t count = JSPropertyNameArrayGetCount(names);
  for (std::size_t i = 0; i < count && !*exception; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef item = JSObjectGetProperty(ctx, object, name, exception);
    if (!*exception) entries[toUTF8(name)] = objectFromScript(ctx, item, exception, depth + 1, left);
  }
  JSPropertyNameArrayRelease(names);
  if (*exception) return nullptr;
  return NSDictionary::dictionaryWithObjects(std::move(entries));
}

}  // namespace

id RCTObjectFromScript(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  // Each top-level conversion starts with the full budget of 2^20 values.
  std::size_t left = kMostValues;
  return objectFromScript(ctx, value, exception, 0, left);
}

}  // namespace host
