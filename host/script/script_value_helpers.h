// What the script bridge's own files share: owned script strings and the few
// property and error helpers over the JavaScriptCore C API. Script thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

namespace host {

struct ScriptString {
  explicit ScriptString(std::string_view text) : ref(JSStringCreateWithUTF8CString(std::string(text).c_str())) {}
  ~ScriptString() { JSStringRelease(ref); }
  ScriptString(const ScriptString&) = delete;
  ScriptString& operator=(const ScriptString&) = delete;
  JSStringRef ref;
};

std::string toUTF8(JSStringRef s);
JSValueRef makeString(JSContextRef ctx, std::string_view text);
// constructor names a global error constructor ("TypeError"); plain Error when it is missing.
JSValueRef makeError(JSContextRef ctx, const std::string& message, const char* constructor = "Error");
JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);
bool isNullish(JSContextRef ctx, JSValueRef v);

}  // namespace host
