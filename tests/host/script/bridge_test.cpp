// The script bridge and root view, run for real in JavaScriptCore with small
// bundles written by the tests and a module class registered here.
#include "host/script/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "host/script/bridge_module.h"
#include "host/script/root_view.h"
#include "tests/support/temp_dir.h"

namespace {

using host::NSString;
using host::NSStringRef;

// ---- The probe module: records every call with the thread it arrived on ----------

struct Call {
  // The call as the tests compare it: record's argument string, or a formatted line built by
  // readFile and take.
  std::string text;
  std::thread::id thread;
  // Taken from host::isMainThread() inside the call, so a test can check that module methods do
  // not run on the thread SetUp marked as main.
  bool onMain;
};

// One instance, reached through probe(), is shared by every RCTProbe object and by the tests; the
// module side appends under mutex and tests read copies back through waitFor.
struct Probe {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Call> calls;
  // inside counts callers currently within add; overlapped latches true when a second caller
  // enters before the first has left, and stays set until reset, which is how a test sees that
  // module calls were not serialised.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // readFile's blocks, kept under mutex so a test can settle that promise later from its own
  // thread.
  host::RCTPromiseResolveBlockRef keptResolve;
  host::RCTPromiseRejectBlockRef keptReject;

  void add(std::string text) {
    // fetch_add returns the count before this caller, so any nonzero value means another add is
    // still running.
    if (inside.fetch_add(1) != 0) overlapped = true;
    for (int i = 0; i < 50; ++i) std::this_thread::yield();  // widen the window in which a second call would overlap
    {
      std::lock_guard lock(mutex);
      calls.push_back({std::move(text), std::this_thread::get_id(), host::isMainThread()});
    }
    inside.fetch_sub(1);
    // notify_all wakes every waiter so each re-checks its own count.
    cv.notify_all();
  }
  // Waits for n calls; a bounded wait, so that a missing call fails the test instead of hanging it.
  std::vector<Call> waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is re-checked on each wake; after 30 seconds the copy below may hold fewer
    // than n calls, which callers catch by checking the size or comparing the whole list.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    return calls;
  }
  // Same wait as waitFor, keeping only each call's text for comparison with a literal list; it may
  // hold more than n entries if more calls had already arrived.
  std::vector<std::string> texts(std::size_t n) {
    std::vector<std::string> out;
    for (const Call& c : waitFor(n)) out.push_back(c.text);
    return out;
  }
  // Clears calls, kept blocks and the overlap flag so each test starts empty; inside is not
  // touched.
  void reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    keptResolve.reset();
    keptReject.reset();
    overlapped = false;
  }
};

// Returns the one Probe used by every test in the process.
Probe& probe() {
  static Probe* p = new Probe;  // module queues may still run while the process exits
  return *p;
}

// Quotes a present string and writes none for null, so an empty string and a missing one stay
// apart; a path /g shows as "/g".
std::string text(const NSStringRef& s) { return s ? "\"" + s->str() + "\"" : "none"; }

// Renders a converted value for comparison: strings bare, booleans as true or false, other numbers
// in fmt's shortest double form (7.0 gives 7), arrays as [..] and dictionaries as {key=value},
// recursing into elements; null is none and any other type is ?.
std::string shown(const host::id& o) {
  if (!o) return "none";
  if (auto s = std::dynamic_pointer_cast<NSString>(o)) return s->str();
  if (auto n = std::dynamic_pointer_cast<host::NSNumber>(o))
    return n->isBool() ? (n->boolValue() ? "true" : "false") : fmt::format("{}", n->doubleValue());
  if (auto a = std::dynamic_pointer_cast<host::NSArray>(o)) {
    std::string out = "[";
    // out.size() > 1 holds once something follows the opening bracket, so commas go only between
    // items: ['a', 1, false, null] gives [a,1,false,none].
    for (const auto& item : a->items()) out += (out.size() > 1 ? "," : "") + shown(item);
    return out + "]";
  }
  if (auto d = std::dynamic_pointer_cast<host::NSDictionary>(o)) {
    std::string out = "{";
    // Entries appear in the order entries() yields them, each as key=value with the value rendered
    // recursively, e.g. {k=v,n={m=2}}.
    for (const auto& [k, v] : d->entries()) out += (out.size() > 1 ? "," : "") + k + "=" + shown(v);
    return out + "}";
  }
  return "?";
}

// The registered module class; its instance methods are reached through the selectors registered
// below, where record, readFile and take report to the shared Probe while settle, sum and echo act
// at once.
class RCTProbe : public host::NSObject {
 public:
  // A null NSString is recorded as none.
  void record(NSStringRef s) { probe().add(s ? s->str() : "none"); }
  void readFile(NSStringRef path, NSStringRef version, host::RCTPromiseResolveBlockRef resolve,
                host::RCTPromiseRejectBlockRef reject) {
    {
      // The blocks are stored before add, so by the time a test has waited for the readFile call
      // they are already in place.
      std::lock_guard lock(probe().mutex);
      probe().keptResolve = resolve;
      probe().keptReject = reject;
    }
    // The suffix tells whether the bridge passed both blocks; the tests expect them even when the
    // script gave no arguments.
    probe().add("readFile " + text(path) + " " + text(version) + (resolve && reject ? " blocks" : " no blocks"));
  }
  void settle(NSStringRef how, NSStringRef value, host::RCTPromiseResolveBlockRef resolve,
              host::RCTPromiseRejectBlockRef reject) {
    // Settles within the call: how equal to resolve resolves with value; anything else, null
    // included, rejects with code E_PROBE and value's text as message, empty when value is null.
    if (how && how->str() == "resolve")
      (*resolve)(value);
    else
      (*reject)("E_PROBE", value ? value->str() : "", nullptr);
  }
  // Each argument arrives already converted by the signature's types; fmt prints the bool as true
  // or false and the double in shortest form, so take(-1, 0, 0, null, null, null) records take -1
  // false 0 none none none.
  void take(std::int64_t n, bool flag, double ratio, host::NSNumberRef number, std::shared_ptr<host::NSArray> list,
            std::shared_ptr<host::NSDictionary> map) {
    probe().add(fmt::format("take {} {} {} {} {} {}", n, flag, ratio, shown(number), shown(list), shown(map)));
  }
  // Exported as syncSum with the sync flag, so the script gets the sum as the call's result:
  // syncSum(2, 3.5) gives 5.5.
  double sum(double a, double b) { return a + b; }
  // Also synchronous; returning the value unchanged lets a test see the conversion from script to
  // native and back.
  host::id echo(host::id value) { return value; }
};

// Each exportN returns the address of a function-local static descriptor holding script name,
// signature and sync flag, so the pointer stays valid for the whole run; an empty script name
// makes the bridge take the name from the signature's first selector part, as readFile, settle,
// take and echo show.
#define EXPORT(N, JS, SIG, SYNC)                              \
  const host::RCTMethodInfo* export##N() {                    \
    static const host::RCTMethodInfo info{JS, SIG, SYNC};     \
    return &info;                                             \
  }
EXPORT(1, "record", "record:(NSString *)text", false)
EXPORT(2, "",
       "readFile:(NSString *)filePath engineVersion:(NSString *)version resolver:(RCTPromiseResolveBlock)resolve "
       "rejecter:(RCTPromiseRejectBlock)reject",
       false)
EXPORT(3, "", "settle:(NSString *)how value:(NSString *)value resolver:(RCTPromiseResolveBlock)resolve "
              "rejecter:(RCTPromiseRejectBlock)reject", false)
EXPORT(4, "", "take:(NSInteger)n flag:(BOOL)flag ratio:(double)ratio number:(NSNumber *)number "
              "list:(NSArray *)list map:(NSDictionary *)map", false)
EXPORT(5, "syncSum", "sum:(double)a with:(double)b", true)
EXPORT(6, "", "echo:(id)value", true)
#undef EXPORT

const bool probeRegistered =
    host::ClassBuilder::make<RCTProbe>("RCTProbe")
        .method("record:", "v24@0:8@16", &RCTProbe::record)
        .method("readFile:engineVersion:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RCTProbe::readFile)
        .method("settle:value:resolver:rejecter:", "v48@0:8@16@24@?32@?40", &RCTProbe::settle)
        .method("take:flag:ratio:number:list:map:", "v64@0:8q16B24d28@36@44@52", &RCTProbe::take)
        .method("sum:with:", "d32@0:8d16d24", &RCTProbe::sum)
        .method("echo:", "@24@0:8@16", &RCTProbe::echo)
        .classMethod("moduleName", "@16@0:8", +[] { return NSString::make(""); })
        .classMethod("load", "v16@0:8", +[] { host::RCTRegisterModule(host::lookUpClass("RCTProbe")); })
        .classMethod("__rct_export__10", "^v16@0:8", &export1)
        .classMethod("__rct_export__20", "^v16@0:8", &export2)
        .classMethod("__rct_export__30", "^v16@0:8", &export3)
        .classMethod("__rct_export__40", "^v16@0:8", &export4)
        .classMethod("__rct_export__50", "^v16@0:8", &export5)
        .classMethod("__rct_export__60", "^v16@0:8", &export6)
        .commit();

// ---- Fixture -----------------------------------------------------------------------

class ScriptBridge : public testing::Test {
 protected:
  // Stops at once if the static registration above failed, then marks the test thread as main, the
  // thread that Call::onMain is judged against.
  void SetUp() override {
    ASSERT_TRUE(probeRegistered);
    host::markMainThread();
    // Both home variables point into this test's temporary directory, overwriting any existing
    // value, so anything resolved from them lands there.
    setenv("RENHOST_HOME", (dir / "home").c_str(), 1);
    setenv("HOME", (dir / "user").c_str(), 1);
    probe().reset();
  }

  // Writes a bundle and gives its file URL.
  NSStringRef bundle(const std::string& source, const std::string& name = "index.jsbundle") {
    // Rewrites the file on each call, so a test may write several bundles under different names in
    // the same directory.
    test::writeFile(dir / name, source);
    return NSString::make(host::fileURLWithPath((dir / name).string()));
  }

  // A bundle whose "Home" runs body with props in scope.
  NSStringRef home(const std::string& body) {
    // body becomes the inner function's body, on its own lines between the wrapper's, with props
    // as its parameter and the component registered as Home.
    return bundle("AppRegistry.registerComponent('Home', function () { return function (props) {\n" + body +
                  "\n}; });\n");
  }

  host::RCTRootViewRef rootView(NSStringRef url, std::shared_ptr<host::NSDictionary> props = nullptr) {
    auto view = std::make_shared<host::RCTRootView>();
    // No launch options are passed; the returned view is what the tests hold, and its bridge() is
    // null when no bundle URL was given.
    return view->initWithBundleURL(std::move(url), NSString::make("Home"), std::move(props), nullptr);
  }

  // Lets the script thread finish what it was given, then runs what it posted to the main queue.
  static void settle(const host::RCTRootViewRef& view) {
    // A view without a bridge only has its main-queue work drained.
    if (view->bridge()) view->bridge()->waitForScriptThread();
    host::drainMainQueue();
  }

  // Created per test, it holds the bundles and both home directories.
  test::TempDir dir;
};

// ---- Modules, exports and queues -------------------------------------------------------

TEST_F(ScriptBridge, CallsArriveOnTheModulesOwnQueueInScriptOrderOneAtATime) {
  // 200 calls from one loop give reordering or overlap many chances to show.
  auto view = rootView(home("for (var i = 0; i < 200; i++) NativeModules.Probe.record('n' + i);"));
  auto calls = probe().waitFor(200);
  ASSERT_EQ(calls.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(calls[i].text, "n" + std::to_string(i));
  // The flag latches if any two record calls were inside add at the same moment.
  EXPECT_FALSE(probe().overlapped);

  auto bridge = view->bridge();
  ASSERT_TRUE(bridge);
  // The module is listed only under its script name, the class name without RCT, and its queue is
  // found by that name alone.
  EXPECT_EQ(bridge->moduleNames(), std::vector<std::string>{"Probe"});
  host::dispatch_queue_t queue = bridge->methodQueueForModule("Probe");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->label(), "Probe");
  EXPECT_FALSE(bridge->methodQueueForModule("RCTProbe"));

  // One block on the module queue and one on the script thread each report their thread; the
  // futures block until both have run, and the two ids must differ.
  std::promise<std::thread::id> queueThread, scriptThread;
  host::dispatch_async(queue, [&] { queueThread.set_value(std::this_thread::get_id()); });
  bridge->dispatchToScriptThread([&](JSGlobalContextRef) { scriptThread.set_value(std::this_thread::get_id()); });
  std::thread::id q = queueThread.get_future().get(), s = scriptThread.get_future().get();
  EXPECT_NE(q, s);
  // Every recorded call ran on that queue's thread, off the marked main thread and off the test
  // thread.
  for (const Call& c : calls) {
    EXPECT_EQ(c.thread, q);
    EXPECT_FALSE(c.onMain);
    EXPECT_NE(c.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(view->errorMessage(), "");
}

TEST_F(ScriptBridge, ReadFileFromADescriptorWithAnEmptyScriptName) {
  // The first record gives typeof readFile and the sorted export names, where descriptors with an
  // empty script name use their selector's first part.
  auto view = rootView(home(
      "NativeModules.Probe.record(typeof NativeModules.Probe.readFile + ' ' + Object.keys(NativeModules.Probe).sort());\n"
      "NativeModules.Probe.readFile('/home/me/Documents/game', '8.0.3');\n"
      "NativeModules.Probe.readFile(null, undefined);\n"
      "NativeModules.Probe.readFile();"));
  // Null, undefined and an absent argument all reach the module as null strings, and the resolver
  // and rejecter are passed in all three calls.
  EXPECT_EQ(probe().texts(4), (std::vector<std::string>{"function echo,readFile,record,settle,syncSum,take",
                                                        "readFile \"/home/me/Documents/game\" \"8.0.3\" blocks",
                                                        "readFile none none blocks", "readFile none none blocks"}));
}

TEST_F(ScriptBridge, ArgumentsAndResultsByTheSignaturesTypes) {
  // fails runs f and returns the thrown error's name and message, so each refused conversion is
  // recorded as text instead of stopping the bundle.
  auto view = rootView(home(
      "var P = NativeModules.Probe;\n"
      "P.take(3, true, 2.5, 7, ['a', 1, false, null], {k: 'v', n: {m: 2}});\n"
      "P.take(-1, 0, 0, null, null, null);\n"
      "function fails(f) { try { f(); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } }\n"
      "P.record(fails(function () { P.take('x', true, 1, 1, [], {}); }));\n"
      "P.record(fails(function () { P.take(1.5, true, 1, 1, [], {}); }));\n"
      "P.record(fails(function () { P.record(5); }));\n"
      "P.record(fails(function () { P.take(1, true, 1, 1, {}, {}); }));\n"
      "P.record(fails(function () { P.echo(function () {}); }));\n"
      "P.record('sum ' + P.syncSum(2, 3.5));\n"
      "P.record('echo ' + JSON.stringify(P.echo({a: [1, 'b', true, null]})) + ' ' + P.echo(null));"));
  // BOOL takes 0 as false and the object parameters take null as none; 'x' and 1.5 both fail the
  // integer check, a number is refused as a string, an object as an array, and a function is
  // refused even for an id parameter.
  EXPECT_EQ(probe().texts(9), (std::vector<std::string>{
                                  "take 3 true 2.5 7 [a,1,false,none] {k=v,n={m=2}}",
                                  "take -1 false 0 none none none",
                                  "TypeError: Probe.take: argument 1 must be an integer",
                                  "TypeError: Probe.take: argument 1 must be an integer",
                                  "TypeError: Probe.record: argument 1 must be a string",
                                  "TypeError: Probe.take: argument 5 must be an array",
                                  "TypeError: a function cannot be passed to a native module",
                                  "sum 5.5",
                                  "echo {\"a\":[1,\"b\",true,null]} null",
                              }));
}

// ---- Promises ------------------------------------------------------------------------

// kept: readFile's promise, which the module keeps unsettled; settle() resolves or
// rejects at once. Each report carries kept's state at that moment.
const char* kPromiseBody = R"JS(
var P = NativeModules.Probe, state = 'pending';
var kept = P.readFile('/g', '7');
kept.then(function (v) { state = 'resolved ' + v; P.record('kept ' + state); },
          function (e) { state = 'rejected ' + e.message + ' ' + e.code + ' ' + (e instanceof Error); P.record('kept ' + state); });
P.record('promise ' + (kept instanceof Promise) + ' ' + Object.prototype.toString.call(kept));
P.settle('resolve', 'x').then(function (v) { P.record('resolved ' + v + ', kept ' + state); });
P.settle('reject', 'boom').catch(function (e) { P.record('rejected ' + e.message + ' ' + e.code + ', kept ' + state); });
)JS";

TEST_F(ScriptBridge, ARealPromiseThatStaysPendingUntilTheModuleSettlesIt) {
  auto view = rootView(home(kPromiseBody));
  // The first four reports are readFile's, the promise check and the two settle results, in that
  // order.
  auto texts = probe().texts(4);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "readFile \"/g\" \"7\" blocks");
  // kept is a native Promise, not a promise-like object.
  EXPECT_EQ(texts[1], "promise true [object Promise]");
  // The other two promises settle while kept stays pending.
  EXPECT_EQ(texts[2], "resolved x, kept pending");
  EXPECT_EQ(texts[3], "rejected boom E_PROBE, kept pending");

  // The blocks are copied out under the same mutex the module side stored them under.
  host::RCTPromiseResolveBlockRef resolve;
  host::RCTPromiseRejectBlockRef reject;
  {
    std::lock_guard lock(probe().mutex);
    resolve = probe().keptResolve;
    reject = probe().keptReject;
  }
  ASSERT_TRUE(resolve && reject);
  (*resolve)(NSString::make("done"));
  (*reject)("E_LATE", "too late", nullptr);  // the first settlement stands
  (*resolve)(NSString::make("again"));
  // The expected order, kept's report before end, relies on the resolve above reaching the script
  // thread ahead of this block; end itself comes from a microtask queued by the evaluated script.
  view->bridge()->dispatchToScriptThread([](JSGlobalContextRef ctx) {
    JSStringRef s = JSStringCreateWithUTF8CString("Promise.resolve().then(function () { NativeModules.Probe.record('end'); })");
    JSEvaluateScript(ctx, s, nullptr, nullptr, 1, nullptr);
    // The string was created with a Create call, so it is released once evaluation is done.
    JSStringRelease(s);
  });
  // With end at index 5, no second kept report from the later reject or resolve came ahead of it.
  texts = probe().texts(6);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[4], "kept resolved done");
  EXPECT_EQ(texts[5], "end");
}

TEST_F(ScriptBridge, RejecterRejectsWithAnErrorCarryingTheCode) {
  auto view = rootView(home(kPromiseBody));
  // Waiting for the readFile report is enough, since readFile stores its blocks before it reports.
  probe().waitFor(4);
  host::RCTPromiseRejectBlockRef reject;
  {
    std::lock_guard lock(probe().mutex);
    reject = probe().keptReject;
  }
  ASSERT_TRUE(reject);
  (*reject)("E_NO", "", nullptr);  // no message: the code stands in
  auto texts = probe().texts(5);
  ASSERT_EQ(texts.size(), 5u);
  // With an empty message the code fills it: message E_NO, code E_NO, and the reason is an Error
  // instance.
  EXPECT_EQ(texts[4], "kept rejected E_NO E_NO true");
}

TEST_F(ScriptBridge, SettlingAfterTheBridgeIsGoneDoesNothing) {
  host::RCTPromiseResolveBlockRef resolve;
  {
    // The view, and with it the bridge, is destroyed at the closing brace while the test keeps the
    // resolver.
    auto view = rootView(home(kPromiseBody));
    probe().waitFor(4);
    std::lock_guard lock(probe().mutex);
    resolve = probe().keptResolve;
  }
  ASSERT_TRUE(resolve);
  (*resolve)(NSString::make("late"));
  // reset drops the Probe's own references to the old blocks.
  probe().reset();
  // A new bridge still works; nothing of the old one's promise reaches it.
  auto view = rootView(home("NativeModules.Probe.record('fresh');"));
  EXPECT_EQ(probe().texts(1), std::vector<std::string>{"fresh"});
}

// ---- The root view ------------------------------------------------------------------------

TEST_F(ScriptBridge, RootViewRunsHomeWithItsInitialProperties) {
  // Builds one score entry as a dictionary of two strings.
  auto record = [](const char* name, const char* value) {
    return host::NSDictionary::dictionaryWithObjects({{"name", NSString::make(name)}, {"value", NSString::make(value)}});
  };
  auto props = host::NSDictionary::dictionaryWithObjects(
      {{"scores", host::NSArray::arrayWithObjects({record("Ann", "42"), record("Bo", "10")})}});
  // console.log output is expected on stderr, so capture starts before the view loads the bundle.
  testing::internal::CaptureStderr();
  auto view = rootView(home("console.log('props', JSON.stringify(props));\n"
                            "NativeModules.Probe.record(props.scores[0].value + ' ' + props.scores[1].name + ' ' +\n"
                            "  props.scores.length + ' ' + Array.isArray(props.scores));"),
                       props);
  auto texts = probe().texts(1);
  // settle lets the script thread finish the console.log and drains the main queue before the
  // capture is read.
  settle(view);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts, std::vector<std::string>{"42 Bo 2 true"});
  // The JSON shows nested dictionaries and arrays reached the script as plain objects and arrays.
  EXPECT_NE(log.find("props {\"scores\":[{\"name\":\"Ann\",\"value\":\"42\"},{\"name\":\"Bo\",\"value\":\"10\"}]}"),
            std::string::npos)
      << log;
  EXPECT_EQ(view->errorMessage(), "");
  EXPECT_EQ(view->moduleName(), "Home");
  // shared_ptr equality: the view keeps the very dictionary that was passed in.
  EXPECT_EQ(view->initialProperties(), props);
  EXPECT_EQ(host::lookUpClass("RCTRootView")->superclass(), host::lookUpClass("UIView"));
}

TEST_F(ScriptBridge, RootViewMadeByNameThroughTheRuntime) {
  host::Class* cls = host::lookUpClass("RCTRootView");
  ASSERT_NE(cls, nullptr);
  // Builds the view through the runtime alone: alloc by class, then the init selector with empty
  // ids for properties and launch options; the Value result must hold an id that downcasts to
  // RCTRootView.
  host::id made = host::alloc(cls);
  host::Value v = host::send(made, "initWithBundleURL:moduleName:initialProperties:launchOptions:",
                             {home("NativeModules.Probe.record('by name');"), NSString::make("Home"), host::id(),
                              host::id()});
  auto view = std::dynamic_pointer_cast<host::RCTRootView>(std::get<host::id>(v));
  ASSERT_TRUE(view);
  EXPECT_EQ(probe().texts(1), std::vector<std::string>{"by name"});
}

struct FailureCase {
  const char* name;
  const char* bundle;  // null: no bundle URL at all
  // The word missing selects a URL to a file that is never written; otherwise bundle is written
  // under this name.
  const char* fileName;
  const char* error;   // what the root view shows and the log holds
};

// Reuses ScriptBridge's SetUp and helpers for each FailureCase.
class ScriptRootViewFailures : public ScriptBridge, public testing::WithParamInterface<FailureCase> {};

TEST_P(ScriptRootViewFailures, ShowAnErrorAndLogItWithoutCrashing) {
  const FailureCase& c = GetParam();
  testing::internal::CaptureStderr();
  host::RCTRootViewRef view;
  if (!c.bundle)
    view = rootView(nullptr);
  else if (std::string(c.fileName) == "missing")
    view = rootView(NSString::make(host::fileURLWithPath((dir / "missing.jsbundle").string())));
  else
    view = rootView(bundle(c.bundle, c.fileName));
  // settle runs both the script thread's pending work and the main queue before the message and
  // log are checked.
  settle(view);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(view->errorMessage().find(c.error), std::string::npos) << view->errorMessage();
  EXPECT_NE(log.find(c.error), std::string::npos) << log;
  // Only the case without a URL ends with no bridge; each other failure still created one.
  EXPECT_EQ(!c.bundle, !view->bridge());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRootViewFailures,
    testing::Values(
        FailureCase{"NoURL", nullptr, "", "the bundle URL is missing"},
        FailureCase{"MissingFile", "", "missing", "cannot read the script bundle"},
        FailureCase{"SyntaxError", "AppRegistry.registerComponent('Home', function () {\n  return function () {", "broken.jsbundle",
                    "SyntaxError"},
        FailureCase{"ThrowsWhileLoading", "throw new Error('bad start');", "throws.jsbundle", "Error: bad start"},
        FailureCase{"NoHome", "AppRegistry.registerComponent('Other', function () { return function () {}; });",
                    "other.jsbundle", "no module \"Home\" is registered"},
        FailureCase{"HomeThrows",
                    "AppRegistry.registerComponent('Home', function () { return function () { null.x; }; });",
                    "home.jsbundle", "module \"Home\" failed: TypeError"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptBridge, TheLineOfASyntaxErrorIsNamed) {
  testing::internal::CaptureStderr();
  // The error sits on the second line, so the message must name (lines.jsbundle:2).
  auto view = rootView(bundle("var a = 1;\nvar b = ;\n", "lines.jsbundle"));
  settle(view);
  // The log is read only to end the capture.
  testing::internal::GetCapturedStderr();
  EXPECT_NE(view->errorMessage().find("(lines.jsbundle:2)"), std::string::npos) << view->errorMessage();
}

// ---- Exit while the script thread runs ----------------------------------------------------

class ScriptBridgeExit : public ScriptBridge, public testing::WithParamInterface<const char*> {};

TEST_P(ScriptBridgeExit, TheProcessEndsCleanlyWhileScriptAndModuleThreadsLive) {
  // Threadsafe death tests re-run the test binary for the child instead of forking the current
  // process, so the child starts without the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string body = GetParam();
  // The child starts a bridge, waits for its first call and calls exit(0) while the script and
  // module threads still run; it must end with code 0 rather than crash during exit.
  EXPECT_EXIT(
      {
        probe().reset();
        auto view = rootView(home(body));
        probe().waitFor(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// One body leaves the module idle with a readFile promise pending; the other keeps the script
// thread in an endless loop.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptBridgeExit,
                         testing::Values("NativeModules.Probe.record('idle'); NativeModules.Probe.readFile('/g', '7');",
                                         "NativeModules.Probe.record('busy'); for (;;) {}"));

}  // namespace
