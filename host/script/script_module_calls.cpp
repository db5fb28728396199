// Module calls: a script call of a native method becomes a call on the
// module's own queue, its promise settled back on the script thread.
#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include "host/foundation/number.h"
#include "host/script/bridge_module.h"
#include "host/script/script_bridge_impl.h"
#include "host/script/script_value_helpers.h"

namespace host {

namespace {

// Gives the phrase that follows "must be" in the TypeError callMethod raises for a misfitting
// argument; every kind not listed falls to the last phrase. Example: an Integer parameter given
// 2.5 yields "Mod.fn: argument 1 must be an integer".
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
  // String, Number, Array and Dictionary parameters take null, undefined or a missing argument as
  // an empty object; Double, Integer and Boolean reject them. Returning false without setting
  // *exception leaves the TypeError to callMethod.
  switch (type) {
    case RCTArgumentType::String:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      if (!JSValueIsString(ctx, v)) return false;
      out = Value(id(NSString::make(RCTStringFromScript(ctx, v))));
      return true;
    case RCTArgumentType::Number:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      // A boolean passed for a Number becomes a bool-flagged NSNumber, which RCTObjectToScript
      // turns back into a boolean rather than 1 or 0.
      if (JSValueIsBoolean(ctx, v)) return out = Value(id(NSNumber::numberWithBool(JSValueToBoolean(ctx, v)))), true;
      if (!JSValueIsNumber(ctx, v)) return false;
      out = Value(id(NSNumber::numberWithDouble(JSValueToNumber(ctx, v, nullptr))));
      return true;
    case RCTArgumentType::Array:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      if (!JSValueIsArray(ctx, v)) return false;
      out = Value(RCTObjectFromScript(ctx, v, exception));
      // The deep conversion can still fail on a nested function, too much nesting or too many
      // values; the result then follows *exception.
      return !*exception;
    case RCTArgumentType::Dictionary:
      if (isNullish(ctx, v)) return out = Value(id()), true;
      if (!JSValueIsObject(ctx, v) || JSValueIsArray(ctx, v) ||
          JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr)))
        return false;
      out = Value(RCTObjectFromScript(ctx, v, exception));
      return !*exception;
    case RCTArgumentType::Object: out = Value(RCTObjectFromScript(ctx, v, exception)); return !*exception;
    case RCTArgumentType::Double:
      if (!v || !JSValueIsNumber(ctx, v)) return false;
      out = Value(JSValueToNumber(ctx, v, nullptr));
      return true;
    case RCTArgumentType::Integer: {
      if (!v || !JSValueIsNumber(ctx, v)) return false;
      double d = JSValueToNumber(ctx, v, nullptr);
      // NaN, infinities and fractions are rejected: 3 and 3.0 pass as 3, while 3.5 fails.
      if (!std::isfinite(d) || d != std::trunc(d)) return false;
      out = Value(static_cast<std::int64_t>(d));
      return true;
    }
    case RCTArgumentType::Boolean:
      // Numbers are taken by script truthiness: 0 and NaN give false, any other number true.
      if (!v || !(JSValueIsBoolean(ctx, v) || JSValueIsNumber(ctx, v))) return false;
      out = Value(JSValueToBoolean(ctx, v));
      return true;
    default: return false;
  }
}

}  // namespace

// Runs when the script calls a method function; its private data is the MethodEntry naming the
// module and method. Arguments are converted first, a promise is made when the method returns one,
// and the call is then queued on the module's queue: asynchronous calls return at once,
// synchronous ones block the script thread for the result.
JSValueRef RCTBridge::Impl::callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  auto* entry = static_cast<MethodEntry*>(JSObjectGetPrivate(function));
  if (!entry) return JSValueMakeUndefined(ctx);
  Impl* impl = entry->impl;
  const RCTModuleMethod& method = *entry->method;
  const std::string where = entry->module->name + "." + method.jsName;

  std::vector<Value> args;
  args.reserve(method.params.size());
  // Only the first scriptArity parameters are filled from the script: extra script arguments are
  // ignored and missing ones read as undefined, so nullable kinds take them as empty and the rest
  // fail.
  for (std::size_t i = 0; i < method.scriptArity(); ++i) {
    Value v;
    JSValueRef arg = i < argc ? argv[i] : JSValueMakeUndefined(ctx);
    if (!argumentFromScript(ctx, method.params[i], arg, v, exception)) {
      // An exception already set by the deep conversion is kept; only a plain misfit gets the
      // generic TypeError.
      if (!*exception)
        *exception = makeError(
            ctx, where + ": argument " + std::to_string(i + 1) + " must be " + typeName(method.params[i]), "TypeError");
      return JSValueMakeUndefined(ctx);
    }
    args.push_back(std::move(v));
  }

  JSValueRef result = JSValueMakeUndefined(ctx);
  if (method.returnsPromise) {
    auto slot = std::make_shared<PromiseSlot>();
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &slot->resolve, &slot->reject, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    // The resolve and reject functions are held from native code until the promise settles;
    // protecting them keeps the collector from freeing them, and settle unprotects them and drops
    // the slot from pending.
    JSValueProtect(ctx, slot->resolve);
    JSValueProtect(ctx, slot->reject);
    impl->pending.insert(slot);
    // The blocks hold the bridge weakly and only post to the script thread, so they may be called
    // from any queue; once the bridge is gone they do nothing, and settle ignores every call after
    // the first.
    std::weak_ptr<Impl> weak = impl->weak_from_this();
    auto resolver = std::make_shared<RCTPromiseResolveBlock>([weak, slot](const id& value) {
      if (auto self = weak.lock())
        self->thread.post(
            [self, slot, value] { self->settle(slot, true, [&] { return RCTObjectToScript(self->ctx, value); }); });
    });
    auto rejecter = std::make_shared<RCTPromiseRejectBlock>(
        [weak, slot](const std::string& code, const std::string& message, const id&) {
          if (auto self = weak.lock())
            self->thread.post([self, slot, code, message] {
              self->settle(slot, false, [&] {
                JSValueRef error = makeError(self->ctx, message.empty() ? code : message);
                setProperty(self->ctx, JSValueToObject(self->ctx, error, nullptr), "code", makeString(self->ctx, code));
                return error;
              });
            });
        });
    // The two blocks go last, resolver then rejecter; the failure path below relies on args.back()
    // being the rejecter.
    args.push_back(Value(id(resolver)));
    args.push_back(Value(id(rejecter)));
    result = promise;
  }

  auto module = entry->module;
  std::string selector = method.selector;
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
      // On success nothing more is done here; the promise is left to the resolver and rejecter
      // passed in the arguments.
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
  // The script thread waits here until the module's serial queue has run everything queued ahead
  // of this call and then the call itself.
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
    return RCTValueToScript(ctx, future.get());
  } catch (const std::exception& e) {
    *exception = makeError(ctx, where + " failed: " + e.what());
    return JSValueMakeUndefined(ctx);
  }
}

// Walks cls and then each superclass, taking class methods whose selector begins with
// RCTExportPrefix; the seen set skips a selector already met lower in the chain, so the subclass's
// version wins. Each is sent to cls and must return a pointer to an RCTMethodInfo, which is
// parsed; the export is kept only if cls answers the instance selector it names and no kept method
// shares its script name. Any failure is logged and only that export skipped.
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

}  // namespace host
