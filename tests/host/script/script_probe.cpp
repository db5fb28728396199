/*
 * Records calls from the probe module so tests can wait on them, and registers the probe class
 * with the host runtime. Probe::add appends each call, with its thread and whether that thread is
 * main, under a mutex and wakes waiters through a condition variable; waitFor and texts block, for
 * up to 30 seconds, until enough calls have arrived. RCTProbe's methods are attached by selector
 * with their type encodings, and __rct_export__ class methods return RCTMethodInfo records giving
 * each method's script name, signature and sync flag. Registration happens when probeRegistered is
 * initialised. The fixture checks that flag, marks the test thread as main, points HOME and
 * RENHOST_HOME into its temporary folder, and writes bundles there.
 */
#include "tests/host/script/script_probe.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "host/foundation/number.h"

namespace script_test {

using host::NSString;
using host::NSStringRef;

void Probe::add(std::string text) {
  // inside counts the callers now in add, so a nonzero value before this call's increment means
  // two calls overlap.
  if (inside.fetch_add(1) != 0) overlapped = true;
  for (int i = 0; i < 50; ++i) std::this_thread::yield();  // widen the window in which a second call would overlap
  {
    std::lock_guard lock(mutex);
    calls.push_back({std::move(text), std::this_thread::get_id(), host::isMainThread()});
  }
  // The counter drops after the lock is released, and waiters are woken only once the call is
  // stored.
  inside.fetch_sub(1);
  cv.notify_all();
}

std::vector<Call> Probe::waitFor(std::size_t n) {
  std::unique_lock lock(mutex);
  // On timeout this returns the calls gathered so far, which may be fewer than n.
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
  return calls;
}

std::vector<std::string> Probe::texts(std::size_t n) {
  std::vector<std::string> out;
  for (const Call& c : waitFor(n)) out.push_back(c.text);
  return out;
}

// inside is left alone, since only add changes it.
void Probe::reset() {
  std::lock_guard lock(mutex);
  calls.clear();
  keptResolve.reset();
  keptReject.reset();
  overlapped = false;
}

Probe& probe() {
  // The heap Probe is never deleted, so static destruction at exit cannot destroy a Probe that a
  // module thread is still using.
  static Probe* p = new Probe;  // module queues may still run while the process exits
  return *p;
}

namespace {

// Quotes a string and shows null as none, so an empty string stays distinct from null.
std::string text(const NSStringRef& s) { return s ? "\"" + s->str() + "\"" : "none"; }

// Renders a module argument for comparison in tests: a bool NSNumber becomes true or false, any
// other number goes through double formatting (7 shows as "7"), and arrays and dictionaries nest
// recursively.
std::string shown(const host::id& o) {
  if (!o) return "none";
  if (auto s = std::dynamic_pointer_cast<NSString>(o)) return s->str();
  if (auto n = std::dynamic_pointer_cast<host::NSNumber>(o))
    return n->isBool() ? (n->boolValue() ? "true" : "false") : fmt::format("{}", n->doubleValue());
  if (auto a = std::dynamic_pointer_cast<host::NSArray>(o)) {
    std::string out = "[";
    // size() > 1 means an item already follows the bracket, so the comma goes only between items.
    for (const auto& item : a->items()) out += (out.size() > 1 ? "," : "") + shown(item);
    return out + "]";
  }
  if (auto d = std::dynamic_pointer_cast<host::NSDictionary>(o)) {
    std::string out = "{";
    for (const auto& [k, v] : d->entries()) out += (out.size() > 1 ? "," : "") + k + "=" + shown(v);
    return out + "}";
  }
  return "?";
}

class RCTProbe : public host::NSObject {
 public:
  // A null string is recorded as "none".
  void record(NSStringRef s) { probe().add(s ? s->str() : "none"); }
  // The blocks are stored before add, so once a test sees the readFile record it can also find the
  // blocks.
  void readFile(NSStringRef path, NSStringRef version, host::RCTPromiseResolveBlockRef resolve,
                host::RCTPromiseRejectBlockRef reject) {
    {
      std::lock_guard lock(probe().mutex);
      probe().keptResolve = resolve;
      probe().keptReject = reject;
    }
    probe().add("readFile " + text(path) + " " + text(version) + (resolve && reject ? " blocks" : " no blocks"));
  }
  void settle(NSStringRef how, NSStringRef value, host::RCTPromiseResolveBlockRef resolve,
              host::RCTPromiseRejectBlockRef reject) {
    // Any other how, null included, rejects with code E_PROBE and value's text as the message.
    if (how && how->str() == "resolve")
      (*resolve)(value);
    else
      (*reject)("E_PROBE", value ? value->str() : "", nullptr);
  }
  void take(std::int64_t n, bool flag, double ratio, host::NSNumberRef number, std::shared_ptr<host::NSArray> list,
            std::shared_ptr<host::NSDictionary> map) {
    probe().add(fmt::format("take {} {} {} {} {} {}", n, flag, ratio, shown(number), shown(list), shown(map)));
  }
  // Always throws, so the bridge must turn the exception into a rejection.
  void fail(host::RCTPromiseResolveBlockRef, host::RCTPromiseRejectBlockRef) {
    throw std::runtime_error("probe failure");
  }
  double sum(double a, double b) { return a + b; }
  host::id echo(host::id value) { return value; }
};

// Each export function keeps one static RCTMethodInfo and returns its address; an empty script
// name leaves the bridge to take it from the selector.
#define EXPORT(N, JS, SIG, SYNC)                          \
  const host::RCTMethodInfo* export##N() {                \
    static const host::RCTMethodInfo info{JS, SIG, SYNC}; \
    return &info;                                         \
  }
// Only exports 5 and 6 are synchronous; export 5 gives sum:with: the script name syncSum.
EXPORT(1, "record", "record:(NSString *)text", false)
EXPORT(2, "",
       "readFile:(NSString *)filePath engineVersion:(NSString *)version resolver:(RCTPromiseResolveBlock)resolve "
       "rejecter:(RCTPromiseRejectBlock)reject",
       false)
EXPORT(3, "",
       "settle:(NSString *)how value:(NSString *)value resolver:(RCTPromiseResolveBlock)resolve "
       "rejecter:(RCTPromiseRejectBlock)reject",
       false)
EXPORT(4, "",
       "take:(NSInteger)n flag:(BOOL)flag ratio:(double)ratio number:(NSNumber *)number "
       "list:(NSArray *)list map:(NSDictionary *)map",
       false)
EXPORT(5, "syncSum", "sum:(double)a with:(double)b", true)
EXPORT(6, "", "echo:(id)value", true)
EXPORT(7, "", "fail:(RCTPromiseResolveBlock)resolve rejecter:(RCTPromiseRejectBlock)reject", false)
#undef EXPORT

const bool probeRegistered =
    host::ClassBuilder::make<RCTProbe>("RCTProbe")
        .method("record:", "v24@0:8@16", &RCTProbe::record)
        .method("readFile:engineVersion:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RCTProbe::readFile)
        .method("settle:value:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RCTProbe::settle)
        .method("take:flag:ratio:number:list:map:", "v64@0:8q16B24d28@36@44@52", &RCTProbe::take)
        .method("sum:with:", "d32@0:8d16d24", &RCTProbe::sum)
        .method("echo:", "@24@0:8@16", &RCTProbe::echo)
        .method("fail:rejecter:", "v32@0:8@?16@?24", &RCTProbe::fail)
        .classMethod(
            "moduleName", "@16@0:8", +[] { return NSString::make(""); })
        .classMethod(
            "load", "v16@0:8", +[] { host::RCTRegisterModule(host::lookUpClass("RCTProbe")); })
        .classMethod("__rct_export__10", "^v16@0:8", &export1)
        .classMethod("__rct_export__20", "^v16@0:8", &export2)
        .classMethod("__rct_export__30", "^v16@0:8", &export3)
        .classMethod("__rct_export__40", "^v16@0:8", &export4)
        .classMethod("__rct_export__50", "^v16@0:8", &export5)
        .classMethod("__rct_export__60", "^v16@0:8", &export6)
        .classMethod("__rct_export__70", "^v16@0:8", &export7)
        .commit();

}  // namespace

// ---- Fixture -----------------------------------------------------------------------

void ScriptBridge::SetUp() {
  // Fails at once if the probe class could not be registered during static initialisation.
  ASSERT_TRUE(probeRegistered);
  // The test thread becomes the main thread, so drainMainQueue runs posted work here and module
  // calls report onMain false.
  host::markMainThread();
  // Both folders sit inside the test's temporary folder, so nothing outside it is read or written.
  setenv("RENHOST_HOME", (dir / "home").c_str(), 1);
  setenv("HOME", (dir / "user").c_str(), 1);
  probe().reset();
}

// Writes the file, overwriting any earlier bundle of the same name, and returns a file URL built
// by fileURLWithPath.
NSStringRef ScriptBridge::bundle(const std::string& source, const std::string& name) {
  test::writeFile(dir / name, source);
  return NSString::make(host::fileURLWithPath((dir / name).string()));
}

NSStringRef ScriptBridge::home(const std::string& body) {
  return bundle("AppRegistry.registerComponent('Home', function () { return function (props) {\n" + body +
                "\n}; });\n");
}

// Every root view asks for the "Home" module and passes null launch options.
host::RCTRootViewRef ScriptBridge::rootView(NSStringRef url, std::shared_ptr<host::NSDictionary> props) {
  auto view = std::make_shared<host::RCTRootView>();
  return view->initWithBundleURL(std::move(url), NSString::make("Home"), std::move(props), nullptr);
}

void ScriptBridge::settle(const host::RCTRootViewRef& view) {
  // A view whose URL was missing has no bridge, so only the main queue is drained.
  if (view->bridge()) view->bridge()->waitForScriptThread();
  host::drainMainQueue();
}

}  // namespace script_test
