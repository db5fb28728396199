/*
 * Gives the script a small declarative UI and file access. The script half in kUISource builds
 * element trees as plain objects and serializes them with JSON.stringify, swapping each function
 * for a {$handler: n} index and passing the render's generation. The native render function parses
 * that text where the script runs and posts the tree to the main queue, where Builder turns it
 * into views that replace the root view's previous tree. A Row's action posts back to the script
 * thread and calls native.press with its generation and index, which the script ignores unless
 * they belong to the latest render. FileAccess.ls and exists answer at once with promises already
 * settled.
 */
#include "host/script/ui_script.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/fileutil/fileutil.h"
#include "host/foundation/foundation.h"
#include "host/script/components.h"
#include "host/script/root_view.h"
#include "host/script/script_bridge.h"
#include "host/uikit/event_router.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The script half: element constructors, and the table of press handlers of
// the last render (a press names its render, so a stale one does nothing).
constexpr const char* kUISource = R"JS(
(function (global, native) {
  var generation = 0, handlers = [];
  function flatten(list, out) {
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      if (c === null || c === undefined || c === false || c === true) continue;
      if (Array.isArray(c)) flatten(c, out);
      else if (typeof c === 'string' || typeof c === 'number') out.push({type: 'Text', props: {text: String(c)}, children: []});
      else out.push(c);
    }
    return out;
  }
  function element(type) {
    return function (props) {
      return {type: type, props: props || {}, children: flatten(Array.prototype.slice.call(arguments, 1), [])};
    };
  }
  function text(props) {
    var parts = flatten(Array.prototype.slice.call(arguments, 1), []).map(function (c) { return c.props && c.props.text || ''; });
    var p = {};
    for (var k in (props || {})) p[k] = props[k];
    if (parts.length) p.text = parts.join('');
    return {type: 'Text', props: p, children: []};
  }
  Object.defineProperty(global, 'UI', {enumerable: false, value: Object.freeze({
    View: element('View'), Text: text, Row: element('Row'), List: element('List'),
    render: function (tree) {
      generation++;
      handlers = [];
      var described = JSON.stringify(tree, function (key, value) {
        if (typeof value !== 'function') return value;
        handlers.push(value);
        return {$handler: handlers.length - 1};
      });
      native.render(generation, described === undefined ? 'null' : described);
    }
  })});
  native.press = function (gen, index) {
    if (gen !== generation || !handlers[index]) return;
    handlers[index]();
  };
})
)JS";

// Private data of each native function object: kind picks the branch in callNative, and the root
// view is held weakly so a function kept by the script does not keep the view alive.
// finalizeNative deletes it.
struct NativeData {
  enum Kind { Render, List, Exists } kind;
  std::weak_ptr<RCTRootView> root;
};

JSValueRef makeString(JSContextRef ctx, const std::string& s) {
  JSStringRef ref = JSStringCreateWithUTF8CString(s.c_str());
  JSValueRef v = JSValueMakeString(ctx, ref);
  JSStringRelease(ref);
  return v;
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value, JSPropertyAttributes a) {
  JSStringRef ref = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, ref, value, a, nullptr);
  JSStringRelease(ref);
}

// ---- render -----------------------------------------------------------------

UIColorRef parseColor(const json& v) {
  if (!v.is_string()) return nullptr;
  std::string s = v.get<std::string>();
  if (s == "white") return UIColor::whiteColor();
  if (s == "black") return UIColor::blackColor();
  if (s == "transparent") return UIColor::clearColor();
  if (s.size() != 7 && s.size() != 9) return nullptr;
  if (s[0] != '#' ||
      !std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return nullptr;
  auto part = [&](std::size_t i) { return std::stoi(s.substr(i, 2), nullptr, 16) / 255.0; };
  return UIColor::colorWithRed(part(1), part(3), part(5), s.size() == 9 ? part(7) : 1.0);
}

// Properties of the wrong type are left out, as if absent; numbers are kept to
// what a screen can show, so that layout never meets infinities.
double number(const json& props, const char* key, double fallback, double lowest = -1e5, double highest = 1e5) {
  auto it = props.find(key);
  if (it == props.end() || !it->is_number()) return fallback;
  return std::clamp(it->get<double>(), lowest, highest);
}

bool flag(const json& props, const char* key, bool fallback) {
  auto it = props.find(key);
  return it != props.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string word(const json& props, const char* key, const char* fallback) {
  auto it = props.find(key);
  return it != props.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A missing key gives a JSON null, which parseColor turns into no color.
json member(const json& props, const char* key) {
  auto it = props.find(key);
  return it != props.end() ? *it : json();
}

// Deeper elements are left out: building, layout and drawing recurse per level.
constexpr int kMostLevels = 64;

// Turns one render's tree into views; generation is stamped into every press action it makes, and
// the bridge is held weakly for those actions.
struct Builder {
  std::weak_ptr<RCTBridge> bridge;
  long generation;

  UIViewRef build(const json& element, int level = 0) {
    // Non-objects and elements past the depth limit or of unknown type give nothing; the caller
    // skips them, so one bad child drops only its own subtree.
    if (!element.is_object()) return nullptr;
    if (level >= kMostLevels) {
      NSLog("UI: an element nested more than {} levels deep left out", kMostLevels);
      return nullptr;
    }
    const std::string type = word(element, "type", "");
    static const json empty = json::object();
    // Missing or non-object props fall back to one shared empty object, so the lookups below never
    // meet a non-object.
    const json& props = element.contains("props") && element["props"].is_object() ? element["props"] : empty;
    std::shared_ptr<RCTUIView> view;
    if (type == "View") {
      view = std::make_shared<RCTUIView>();
    } else if (type == "Text") {
      auto t = std::make_shared<RCTText>();
      auto text = props.find("text");
      // A text that is not a string is shown as its JSON text, e.g. 42 shows "42".
      if (text != props.end()) t->text = text->is_string() ? text->get<std::string>() : text->dump();
      t->style.fontSize = number(props, "fontSize", 17, 1, 1000);
      t->style.bold = flag(props, "bold", false);
      t->style.color = parseColor(member(props, "color"));
      std::string align = word(props, "align", "left");
      t->style.alignment = align == "center"  ? NSTextAlignment::Center
                           : align == "right" ? NSTextAlignment::Right
                                              : NSTextAlignment::Left;
      view = t;
    } else if (type == "Row") {
      auto row = std::make_shared<RCTRow>();
      row->enabled = !flag(props, "disabled", false);
      auto handler = props.find("onPress");
      // Only the {$handler: n} marker written by UI.render is taken; any other onPress leaves the
      // row without an action.
      if (handler != props.end() && handler->is_object() && handler->contains("$handler") &&
          (*handler)["$handler"].is_number_integer()) {
        long index = (*handler)["$handler"].get<long>();
        auto weak = bridge;
        long gen = generation;
        // The action keeps generation and index by value and the bridge weakly: after the bridge
        // is gone a press does nothing, and after a newer render the script side drops it.
        row->action = [weak, gen, index] {
          auto b = weak.lock();
          if (!b) return;
          b->dispatchToScriptThread([gen, index](JSGlobalContextRef ctx) {
            // native.press is looked up at each press, since the script half adds it to the native
            // object after install; when either is missing the press is silently lost.
            JSStringRef name = JSStringCreateWithUTF8CString("__renhostUINative");
            JSValueRef native = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name, nullptr);
            JSStringRelease(name);
            if (!native || !JSValueIsObject(ctx, native)) return;
            JSObjectRef object = JSValueToObject(ctx, native, nullptr);
            JSStringRef pressName = JSStringCreateWithUTF8CString("press");
            JSValueRef press = JSObjectGetProperty(ctx, object, pressName, nullptr);
            JSStringRelease(pressName);
            if (!press || !JSValueIsObject(ctx, press)) return;
            JSValueRef args[] = {JSValueMakeNumber(ctx, static_cast<double>(gen)),
                                 JSValueMakeNumber(ctx, static_cast<double>(index))};
            JSValueRef exception = nullptr;
            JSObjectCallAsFunction(ctx, JSValueToObject(ctx, press, nullptr), object, 2, args, &exception);
            if (exception) NSLog("UI: a press handler failed: {}", RCTStringFromScript(ctx, exception));
          });
        };
      }
      view = row;
    } else if (type == "List") {
      view = std::make_shared<RCTList>();
    } else {
      NSLog("UI: unknown element type \"{}\" left out", type);
      return nullptr;
    }
    view->padding = number(props, "padding", 0);
    view->spacing = number(props, "spacing", 0);
    view->fixedHeight = number(props, "height", -1);
    view->flex = number(props, "flex", view->flex);
    view->setBackgroundColor(parseColor(member(props, "backgroundColor")));
    if (element.contains("children") && element["children"].is_array())
      for (const json& child : element["children"])
        if (auto sub = build(child, level + 1)) view->addSubview(sub);
    return view;
  }
};

// The keyboard focus on a new tree: where it was on the tree it replaces (by
// place among the rows), else on the first row, so that Enter presses it at
// once; a focus elsewhere is left alone.
void refocus(const UIViewRef& focused, const std::vector<UIViewRef>& before, const UIViewRef& content) {
  auto at = std::find(before.begin(), before.end(), focused);
  if (focused && at == before.end()) return;
  auto rows = UIPressableViews(content);
  if (rows.empty()) return;
  std::size_t index = at == before.end() ? 0 : static_cast<std::size_t>(at - before.begin());
  UIEventRouter::shared().focus(rows[std::min(index, rows.size() - 1)]);
}

void showTree(const std::shared_ptr<RCTRootView>& root, const json& tree, long generation) {
  const UIViewRef focused = UIEventRouter::shared().focusedView();
  std::vector<UIViewRef> rowsBefore;
  // Iterates a copy because removeFromSuperview changes the root's subview list; only RCTUIView
  // subviews, the trees of earlier renders, are taken away, and their rows are recorded first for
  // refocus.
  for (auto sub : std::vector<UIViewRef>(root->subviews())) {
    if (!dynamic_cast<RCTUIView*>(sub.get())) continue;
    for (auto& row : UIPressableViews(sub)) rowsBefore.push_back(row);
    sub->removeFromSuperview();
  }
  Builder builder{root->bridge(), generation};
  UIViewRef content = builder.build(tree);
  auto* component = dynamic_cast<RCTUIView*>(content.get());
  // When the root element builds to nothing, as for a render of null, the old tree is already gone
  // and nothing replaces it.
  if (!component) return;
  content->setFrame(root->bounds());
  root->addSubview(content);
  component->layoutSubviews();
  refocus(focused, rowsBefore, content);
}

// ---- native functions -------------------------------------------------------

JSValueRef settle(JSContextRef ctx, bool ok, JSValueRef value, JSValueRef* exception) {
  JSObjectRef resolve = nullptr, reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
  if (!promise) return JSValueMakeUndefined(ctx);
  JSObjectCallAsFunction(ctx, ok ? resolve : reject, nullptr, 1, &value, nullptr);
  return promise;
}

JSValueRef error(JSContextRef ctx, const std::string& message) {
  JSValueRef arg = makeString(ctx, message);
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  auto* data = static_cast<NativeData*>(JSObjectGetPrivate(function));
  if (!data) return JSValueMakeUndefined(ctx);
  switch (data->kind) {
    case NativeData::Render: {
      // The generation is clamped to ±1e15 before the cast so it always fits a long; NaN or
      // infinity gives 0. A missing tree argument reads as the text "null", which builds nothing.
      double number = argc > 0 ? JSValueToNumber(ctx, argv[0], nullptr) : 0;
      long generation = std::isfinite(number) ? static_cast<long>(std::clamp(number, -1e15, 1e15)) : 0;
      std::string text = argc > 1 ? RCTStringFromScript(ctx, argv[1]) : "null";
      // With exceptions turned off, bad text is marked discarded and is thrown to the script as an
      // Error instead of being posted.
      json tree = json::parse(text, nullptr, false);
      if (tree.is_discarded()) {
        *exception = error(ctx, "UI.render: the element tree cannot be read");
        return JSValueMakeUndefined(ctx);
      }
      // Views are touched only on the main queue; the root is still weak there, so a root gone by
      // then is skipped.
      dispatch_async(dispatch_get_main_queue(), [root = data->root, tree = std::move(tree), generation] {
        // A tree that cannot be shown leaves the screen as it was.
        try {
          if (auto view = root.lock()) showTree(view, tree, generation);
        } catch (const std::exception& e) {
          NSLog("UI: the element tree cannot be shown: {}", e.what());
        }
      });
      return JSValueMakeUndefined(ctx);
    }
    case NativeData::List: {
      // Failures of ls reject the returned promise rather than throw.
      if (argc < 1 || !JSValueIsString(ctx, argv[0]))
        return settle(ctx, false, error(ctx, "FileAccess.ls: the path must be a string"), exception);
      std::string path = fileutil::resolvePath(RCTStringFromScript(ctx, argv[0]));
      std::error_code ec;
      std::vector<std::string> names;
      // The error_code forms of the constructor and increment make both a missing directory and a
      // failure midway stop the loop and reject; . and .. are never listed.
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
      if (ec)
        return settle(ctx, false, error(ctx, "FileAccess.ls: cannot list " + path + ": " + ec.message()), exception);
      std::sort(names.begin(), names.end());
      std::vector<JSValueRef> items;
      for (const auto& n : names) items.push_back(makeString(ctx, n));
      return settle(ctx, true, JSObjectMakeArray(ctx, items.size(), items.data(), nullptr), exception);
    }
    case NativeData::Exists: {
      if (argc < 1 || !JSValueIsString(ctx, argv[0]))
        return settle(ctx, false, error(ctx, "FileAccess.exists: the path must be a string"), exception);
      return settle(ctx, true, JSValueMakeBoolean(ctx, fileutil::exists(RCTStringFromScript(ctx, argv[0]))), exception);
    }
  }
  return JSValueMakeUndefined(ctx);
}

void finalizeNative(JSObjectRef object) { delete static_cast<NativeData*>(JSObjectGetPrivate(object)); }

// The class is made once per process, shared by every context and never released; finalize frees
// each function's NativeData when the collector frees the function.
JSClassRef nativeClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "UINativeFunction";
    def.callAsFunction = &callNative;
    def.finalize = &finalizeNative;
    return JSClassCreate(&def);
  }();
  return cls;
}

JSObjectRef nativeFunction(JSContextRef ctx, NativeData::Kind kind, const std::weak_ptr<RCTRootView>& root) {
  return JSObjectMake(ctx, nativeClass(), new NativeData{kind, root});
}

}  // namespace

// The native object with render is made and hidden on the global before kUISource runs, because
// the script half receives it and adds press to it. Both globals are read-only and not enumerable,
// yet their objects stay writable. A failure in evaluating or calling the installer is only
// logged.
void RCTInstallUI(JSGlobalContextRef ctx, std::weak_ptr<RCTRootView> rootView) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  const auto hidden = kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly;

  JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, native, "render", nativeFunction(ctx, NativeData::Render, rootView), kJSPropertyAttributeNone);
  setProperty(ctx, global, "__renhostUINative", native, hidden);

  JSObjectRef files = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, files, "ls", nativeFunction(ctx, NativeData::List, rootView), kJSPropertyAttributeReadOnly);
  setProperty(ctx, files, "exists", nativeFunction(ctx, NativeData::Exists, rootView), kJSPropertyAttributeReadOnly);
  setProperty(ctx, files, "documentsPath", makeString(ctx, fileutil::documentsPath()), kJSPropertyAttributeReadOnly);
  setProperty(ctx, global, "FileAccess", files, hidden);

  JSStringRef source = JSStringCreateWithUTF8CString(kUISource);
  JSStringRef url = JSStringCreateWithUTF8CString("renhost://UI.js");
  JSValueRef exception = nullptr;
  // The source is one parenthesized function expression, so evaluating it yields the installer
  // function, which is then called with the global object and native.
  JSValueRef installer = JSEvaluateScript(ctx, source, nullptr, url, 1, &exception);
  JSStringRelease(source);
  JSStringRelease(url);
  if (!exception && installer && JSValueIsObject(ctx, installer)) {
    JSValueRef args[] = {global, native};
    JSObjectCallAsFunction(ctx, JSValueToObject(ctx, installer, nullptr), nullptr, 2, args, &exception);
  }
  if (exception) NSLog("UI: set-up failed: {}", RCTStringFromScript(ctx, exception));
}

}  // namespace host
