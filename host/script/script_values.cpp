// Conversions between the script's values and native values.
#include <map>
#include <vector>

#include "host/foundation/number.h"
#include "host/script/bridge_module.h"
#include "host/script/script_bridge.h"
#include "host/script/script_value_helpers.h"

namespace host {

// JSStringGetUTF8CString counts the terminating NUL in what it returns, so the text is one
// shorter: "ab" gives 3 and leaves a 2-byte string, and 0 gives the empty string.
std::string toUTF8(JSStringRef s) {
  std::size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  std::size_t written = JSStringGetUTF8CString(s, out.data(), max);
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

// The temporary JSStringRef lives only until the value is made; ScriptString releases it on
// return.
JSValueRef makeString(JSContextRef ctx, std::string_view text) {
  ScriptString s(text);
  return JSValueMakeString(ctx, s.ref);
}

// Any constructor other than "Error" is looked up on the global object and called with the
// message; when it is missing, not an object or fails to construct, a plain Error is made instead.
// Example: "TypeError" gives the same as new TypeError(message).
JSValueRef makeError(JSContextRef ctx, const std::string& message, const char* constructor) {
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
                 JSPropertyAttributes attributes) {
  ScriptString s(name);
  JSObjectSetProperty(ctx, object, s.ref, value, attributes, nullptr);
}

// A null JSValueRef counts as nullish too, so an absent value and an explicit null or undefined
// are treated alike.
bool isNullish(JSContextRef ctx, JSValueRef v) { return !v || JSValueIsNull(ctx, v) || JSValueIsUndefined(ctx, v); }

std::string RCTStringFromScript(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // JSValueToStringCopy gives no string when String(value) throws, for example from a throwing
  // toString; the exception is dropped and a fixed placeholder text stands in.
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  if (!s) return "(a value without a text)";
  std::string out = toUTF8(s);
  JSStringRelease(s);
  return out;
}

// An NSNumber made from a boolean goes back as a boolean, not 1 or 0; dictionary keys become plain
// object properties.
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

// Each alternative of Value maps on its own: none gives undefined, integers become doubles, a
// Class gives its name, null C strings and classes give null, and raw pointers give undefined.
JSValueRef RCTValueToScript(JSContextRef ctx, const Value& value) {
  struct Visitor {
    JSContextRef ctx;
    JSValueRef operator()(std::monostate) const { return JSValueMakeUndefined(ctx); }
    JSValueRef operator()(bool b) const { return JSValueMakeBoolean(ctx, b); }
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

// The budget left counts every value visited, primitives and null included, and is shared by the
// whole walk; example: [1, [2, 3]] uses 5 of it. The depth check comes after primitives return, so
// only objects are limited: with the root at depth 0, an object at depth 65 fails.
id objectFromScript(JSContextRef ctx, JSValueRef value, JSValueRef* exception, int depth, std::size_t& left) {
  if (left == 0) {
    *exception = makeError(
        ctx, "a value holding more than " + std::to_string(kMostValues) + " values cannot be passed to a native module",
        "TypeError");
    return nullptr;
  }
  --left;
  if (isNullish(ctx, value)) return nullptr;
  if (JSValueIsString(ctx, value)) return NSString::make(RCTStringFromScript(ctx, value));
  if (JSValueIsBoolean(ctx, value)) return NSNumber::numberWithBool(JSValueToBoolean(ctx, value));
  if (JSValueIsNumber(ctx, value)) return NSNumber::numberWithDouble(JSValueToNumber(ctx, value, nullptr));
  if (!JSValueIsObject(ctx, value)) {
    *exception = makeError(ctx, "this kind of value cannot be passed to a native module", "TypeError");
    return nullptr;
  }
  if (depth > 64) {
    *exception =
        makeError(ctx, "a value nested more than 64 levels deep cannot be passed to a native module", "TypeError");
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
    // The length is checked against the remaining budget before any item is read, so a sparse
    // array claiming a huge length fails at once; !(length >= 0) also rejects NaN.
    if (!(length >= 0) || length > static_cast<double>(left)) {
      *exception = makeError(
          ctx, "an array of more than " + std::to_string(kMostValues) + " values cannot be passed to a native module",
          "TypeError");
      return nullptr;
    }
    // length is at most 2^20 here, so it fits; a fractional length is truncated.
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
  // Keys go through a std::map, so the entries reach dictionaryWithObjects sorted by key, not in
  // the object's property order.
  std::map<std::string, id> entries;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  std::size_t count = JSPropertyNameArrayGetCount(names);
  for (std::size_t i = 0; i < count && !*exception; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    // A throwing getter sets *exception and stops the loop; the name array is still released
    // before returning.
    JSValueRef item = JSObjectGetProperty(ctx, object, name, exception);
    if (!*exception) entries[toUTF8(name)] = objectFromScript(ctx, item, exception, depth + 1, left);
  }
  JSPropertyNameArrayRelease(names);
  if (*exception) return nullptr;
  return NSDictionary::dictionaryWithObjects(std::move(entries));
}

}  // namespace

id RCTObjectFromScript(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  // Each call starts with a fresh budget of 2^20 values.
  std::size_t left = kMostValues;
  return objectFromScript(ctx, value, exception, 0, left);
}

}  // namespace host
