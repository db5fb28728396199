// The script bridge and root view, run for real in JavaScriptCore with small
// bundles written by the tests and the probe module.
#include "host/script/script_bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "tests/host/script/script_probe.h"

namespace script_test {
namespace {

using host::NSString;
using host::NSStringRef;

// ---- Modules, exports and queues -------------------------------------------------------

TEST_F(ScriptBridge, CallsArriveOnTheModulesOwnQueueInScriptOrderOneAtATime) {
  // 200 calls from one script run, so any reordering or interleaving on the module queue shows up.
  auto view = rootView(home("for (var i = 0; i < 200; i++) NativeModules.Probe.record('n' + i);"));
  // waitFor gives up after 30 seconds and returns what arrived, so a lost call fails the size
  // check below instead of hanging.
  auto calls = probe().waitFor(200);
  ASSERT_EQ(calls.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(calls[i].text, "n" + std::to_string(i));
  // Probe::add sets overlapped when a call enters while another is still inside, so false means
  // the calls ran one at a time.
  EXPECT_FALSE(probe().overlapped);

  auto bridge = view->bridge();
  ASSERT_TRUE(bridge);
  // The class is RCTProbe and its moduleName class method returns an empty string, yet the bridge
  // lists "Probe" and has no queue under the prefixed name.
  EXPECT_EQ(bridge->moduleNames(), std::vector<std::string>{"Probe"});
  host::dispatch_queue_t queue = bridge->methodQueueForModule("Probe");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->label(), "Probe");
  EXPECT_FALSE(bridge->methodQueueForModule("RCTProbe"));

  // A block on the module queue and one on the script thread each report their thread; the two
  // must differ.
  std::promise<std::thread::id> queueThread, scriptThread;
  host::dispatch_async(queue, [&] { queueThread.set_value(std::this_thread::get_id()); });
  bridge->dispatchToScriptThread([&](JSGlobalContextRef) { scriptThread.set_value(std::this_thread::get_id()); });
  std::thread::id q = queueThread.get_future().get(), s = scriptThread.get_future().get();
  EXPECT_NE(q, s);
  // Every recorded call ran on the module queue's thread, not on the marked main thread and not on
  // the test thread.
  for (const Call& c : calls) {
    EXPECT_EQ(c.thread, q);
    EXPECT_FALSE(c.onMain);
    EXPECT_NE(c.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(view->errorMessage(), "");
}

// The readFile export has an empty script name, so the name script sees must come from the
// selector's first part.
TEST_F(ScriptBridge, ReadFileFromADescriptorWithAnEmptyScriptName) {
  auto view =
      rootView(home("NativeModules.Probe.record(typeof NativeModules.Probe.readFile + ' ' + "
                    "Object.keys(NativeModules.Probe).sort());\n"
                    "NativeModules.Probe.readFile('/home/me/Documents/game', '8.0.3');\n"
                    "NativeModules.Probe.readFile(null, undefined);\n"
                    "NativeModules.Probe.readFile();"));
  // The key list shows that sum is exported as syncSum. Calls with null, undefined or missing
  // arguments still reach the module as "none", with both promise blocks supplied.
  EXPECT_EQ(probe().texts(4), (std::vector<std::string>{"function echo,fail,readFile,record,settle,syncSum,take",
                                                        "readFile \"/home/me/Documents/game\" \"8.0.3\" blocks",
                                                        "readFile none none blocks", "readFile none none blocks"}));
}

// Arguments are converted by the types in the exported signature, and rejected with a TypeError
// that names the method and the 1-based argument.
TEST_F(ScriptBridge, ArgumentsAndResultsByTheSignaturesTypes) {
  auto view = rootView(
      home("var P = NativeModules.Probe;\n"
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
  // Two take records and seven script records. 1.5 is no integer, 0 becomes false for BOOL, null
  // gives "none" for object parameters, a function is refused for any parameter, and the
  // synchronous exports return their values straight to script.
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

// Values whose copy would take without bound: a huge sparse array, and an object
// that holds one object many times over at every level (2^60 visits).
TEST_F(ScriptBridge, ValuesTooBigToCopyAreTypeErrors) {
  // The sparse array has length 4294967295; the shared object reaches the same inner object
  // through a and b at each of 60 levels, so a naive copy makes 2^60 visits.
  auto view = rootView(
      home("var P = NativeModules.Probe;\n"
           "function fails(f) { try { f(); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } }\n"
           "var sparse = []; sparse.length = 4294967295;\n"
           "P.record(fails(function () { P.take(1, true, 1, 1, sparse, {}); }));\n"
           "var shared = {}; for (var i = 0; i < 60; i++) shared = {a: shared, b: shared};\n"
           "P.record(fails(function () { P.echo(shared); }));\n"
           "P.record('echo ' + P.echo([[1, 2], {a: 3}]).length);"));
  // Both are refused at the 1048576-value limit, while a small nested value still round-trips
  // through echo.
  EXPECT_EQ(probe().texts(3),
            (std::vector<std::string>{
                "TypeError: an array of more than 1048576 values cannot be passed to a native module",
                "TypeError: a value holding more than 1048576 values cannot be passed to a native module",
                "echo 2",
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

// kept's blocks stay with the probe, so the test settles it from its own thread after the script
// has run.
TEST_F(ScriptBridge, ARealPromiseThatStaysPendingUntilTheModuleSettlesIt) {
  auto view = rootView(home(kPromiseBody));
  // Four texts: the readFile record, the promise check, and the two settle() results.
  auto texts = probe().texts(4);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "readFile \"/g\" \"7\" blocks");
  EXPECT_EQ(texts[1], "promise true [object Promise]");
  // The other two promises settle while kept stays pending.
  EXPECT_EQ(texts[2], "resolved x, kept pending");
  EXPECT_EQ(texts[3], "rejected boom E_PROBE, kept pending");

  // The blocks are written on the module queue, so they are read under the probe mutex.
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
  // Queues a microtask that records "end" after all three settlements above, so "end" directly
  // after the single kept record shows the later settlements added nothing before it.
  view->bridge()->dispatchToScriptThread([](JSGlobalContextRef ctx) {
    JSStringRef s =
        JSStringCreateWithUTF8CString("Promise.resolve().then(function () { NativeModules.Probe.record('end'); })");
    JSEvaluateScript(ctx, s, nullptr, nullptr, 1, nullptr);
    JSStringRelease(s);
  });
  texts = probe().texts(6);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[4], "kept resolved done");
  EXPECT_EQ(texts[5], "end");
}

// A rejection made from the test thread reaches script as an Error whose code is the given code.
TEST_F(ScriptBridge, RejecterRejectsWithAnErrorCarryingTheCode) {
  auto view = rootView(home(kPromiseBody));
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
  // Traced: message "" gives e.message "E_NO", e.code "E_NO", and instanceof Error is true.
  EXPECT_EQ(texts[4], "kept rejected E_NO E_NO true");
}

// fail throws std::runtime_error on the module queue; script sees a rejection with code E_MODULE,
// and stderr gets the same message after "RCTBridge: ".
TEST_F(ScriptBridge, AModuleThatFailsRejectsItsPromiseAndIsLogged) {
  testing::internal::CaptureStderr();
  auto view =
      rootView(home("NativeModules.Probe.fail().then(function () { NativeModules.Probe.record('resolved'); },\n"
                    "  function (e) { NativeModules.Probe.record(e.code + ' ' + e.message); });"));
  auto texts = probe().texts(1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts, std::vector<std::string>{"E_MODULE Probe.fail failed: probe failure"});
  EXPECT_NE(log.find("RCTBridge: Probe.fail failed: probe failure"), std::string::npos) << log;
}

// The root view goes out of scope before the kept resolver is called, so the late call must
// neither crash nor reach a later bridge.
TEST_F(ScriptBridge, SettlingAfterTheBridgeIsGoneDoesNothing) {
  host::RCTPromiseResolveBlockRef resolve;
  {
    auto view = rootView(home(kPromiseBody));
    probe().waitFor(4);
    std::lock_guard lock(probe().mutex);
    resolve = probe().keptResolve;
  }
  ASSERT_TRUE(resolve);
  (*resolve)(NSString::make("late"));
  // Clears the blocks the probe still holds and any calls, so only the new bridge's calls count.
  probe().reset();
  // A new bridge still works; nothing of the old one's promise reaches it.
  auto view = rootView(home("NativeModules.Probe.record('fresh');"));
  EXPECT_EQ(probe().texts(1), std::vector<std::string>{"fresh"});
}

// ---- The root view ------------------------------------------------------------------------

TEST_F(ScriptBridge, RootViewRunsHomeWithItsInitialProperties) {
  // Each score is a dictionary of two strings, and props holds an array of them.
  auto record = [](const char* name, const char* value) {
    return host::NSDictionary::dictionaryWithObjects(
        {{"name", NSString::make(name)}, {"value", NSString::make(value)}});
  };
  auto props = host::NSDictionary::dictionaryWithObjects(
      {{"scores", host::NSArray::arrayWithObjects({record("Ann", "42"), record("Bo", "10")})}});
  testing::internal::CaptureStderr();
  auto view = rootView(home("console.log('props', JSON.stringify(props));\n"
                            "NativeModules.Probe.record(props.scores[0].value + ' ' + props.scores[1].name + ' ' +\n"
                            "  props.scores.length + ' ' + Array.isArray(props.scores));"),
                       props);
  // The props arrive as plain script objects and arrays, and JSON.stringify gives their contents
  // back in the shown order.
  auto texts = probe().texts(1);
  // Waits for the script thread and drains the main queue, so the console output and errorMessage
  // are final before stderr is read.
  settle(view);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts, std::vector<std::string>{"42 Bo 2 true"});
  EXPECT_NE(log.find("props {\"scores\":[{\"name\":\"Ann\",\"value\":\"42\"},{\"name\":\"Bo\",\"value\":\"10\"}]}"),
            std::string::npos)
      << log;
  EXPECT_EQ(view->errorMessage(), "");
  EXPECT_EQ(view->moduleName(), "Home");
  EXPECT_EQ(view->initialProperties(), props);
  // RCTRootView is registered with the runtime as a subclass of UIView.
  EXPECT_EQ(host::lookUpClass("RCTRootView")->superclass(), host::lookUpClass("UIView"));
}

// Builds the view through the class lookup and a selector send, with nil props and launch options,
// instead of the C++ constructor.
TEST_F(ScriptBridge, RootViewMadeByNameThroughTheRuntime) {
  host::Class* cls = host::lookUpClass("RCTRootView");
  ASSERT_NE(cls, nullptr);
  host::id made = host::alloc(cls);
  host::Value v =
      host::send(made, "initWithBundleURL:moduleName:initialProperties:launchOptions:",
                 {home("NativeModules.Probe.record('by name');"), NSString::make("Home"), host::id(), host::id()});
  // The send's result is a variant holding an id, which must be the RCTRootView.
  auto view = std::dynamic_pointer_cast<host::RCTRootView>(std::get<host::id>(v));
  ASSERT_TRUE(view);
  EXPECT_EQ(probe().texts(1), std::vector<std::string>{"by name"});
}

// One way for a root view to fail; name also becomes the test name.
struct FailureCase {
  const char* name;
  const char* bundle;  // null: no bundle URL at all
  const char* fileName;
  const char* url;    // given as it is instead of the bundle's own URL
  const char* error;  // what the root view shows and the log holds
};

// Each failure case runs with the ScriptBridge fixture.
class ScriptRootViewFailures : public ScriptBridge, public testing::WithParamInterface<FailureCase> {};

TEST_P(ScriptRootViewFailures, ShowAnErrorAndLogItWithoutCrashing) {
  const FailureCase& c = GetParam();
  testing::internal::CaptureStderr();
  host::RCTRootViewRef view;
  if (c.url)
    view = rootView(NSString::make(c.url));
  else if (!c.bundle)
    view = rootView(nullptr);
  else
    view = rootView(bundle(c.bundle, c.fileName));
  // Failures may be reported from the script thread through the main queue, so both are drained
  // before checking.
  settle(view);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(view->errorMessage().find(c.error), std::string::npos) << view->errorMessage();
  EXPECT_NE(log.find(c.error), std::string::npos) << log;
  // A bridge exists exactly when a non-empty URL was given: missing and empty URLs stop before a
  // bridge is made, while unreadable files, other schemes and script errors still leave one.
  bool haveURL = c.url ? *c.url != '\0' : c.bundle != nullptr;
  EXPECT_EQ(haveURL, view->bridge() != nullptr);
}

// The lambda below names each instance by its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRootViewFailures,
    testing::Values(
        FailureCase{"NoURL", nullptr, "", nullptr, "the bundle URL is missing"},
        FailureCase{"EmptyURL", nullptr, "", "", "the bundle URL is missing"},
        FailureCase{"MissingFile", nullptr, "", "file:///nonexistent/renhost/index.jsbundle",
                    "cannot read the script bundle \"/nonexistent/renhost/index.jsbundle\""},
        FailureCase{"NotAFileURL", nullptr, "", "http://127.0.0.1/index.jsbundle", "only file URLs"},
        FailureCase{"OtherHost", nullptr, "", "file://example/index.jsbundle", "names another host"},
        FailureCase{"NulInURL", nullptr, "", "file:///tmp/a%00b.jsbundle", "NUL"},
        FailureCase{"SyntaxError", "AppRegistry.registerComponent('Home', function () {\n  return function () {",
                    "broken.jsbundle", nullptr, "SyntaxError"},
        FailureCase{"ThrowsWhileLoading", "throw new Error('bad start');", "throws.jsbundle", nullptr,
                    "Error: bad start"},
        FailureCase{"NoHome", "AppRegistry.registerComponent('Other', function () { return function () {}; });",
                    "other.jsbundle", nullptr, "no module \"Home\" is registered"},
        FailureCase{"HomeThrows",
                    "AppRegistry.registerComponent('Home', function () { return function () { null.x; }; });",
                    "home.jsbundle", nullptr, "module \"Home\" failed: TypeError"},
        FailureCase{"FactoryNotAFunction", "AppRegistry.registerComponent('Home', 42);", "factory.jsbundle", nullptr,
                    "needs a factory function"}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return std::string(param_info.param.name); });

// Bundle URLs are file URLs with escapes (as the main bundle gives them), without them, or plain paths.
TEST_F(ScriptBridge, BundleURLsWithEscapesAndPlainPaths) {
  // Home records "ran" each time it runs.
  const std::string source =
      "AppRegistry.registerComponent('Home', function () { return function () {"
      " NativeModules.Probe.record('ran'); }; });";
  // A folder name with a space, a non-ASCII letter and a "%" forces escapes in the file URL.
  std::filesystem::path odd = dir / "folder with space é%" / "index.jsbundle";
  test::writeFile(odd, source);
  // fileURLWithPath escapes the odd characters, and the bridge must undo the escapes.
  auto escaped = rootView(NSString::make(host::fileURLWithPath(odd.string())));
  EXPECT_EQ(probe().texts(1), std::vector<std::string>{"ran"});
  auto plain = rootView(NSString::make(odd.string()));
  EXPECT_EQ(probe().texts(2), (std::vector<std::string>{"ran", "ran"}));
  auto localhost = rootView(NSString::make("file://localhost" + host::fileURLWithPath(odd.string()).substr(7)));
  EXPECT_EQ(probe().texts(3), (std::vector<std::string>{"ran", "ran", "ran"}));
  // Unescaped in a URL: its "%" starts no escape and stands for itself.
  auto unescaped = rootView(NSString::make("file://" + odd.string()));
  EXPECT_EQ(probe().texts(4), (std::vector<std::string>{"ran", "ran", "ran", "ran"}));
  // Each of the four loads must finish without a root view error.
  for (const auto& view : {escaped, plain, localhost, unescaped}) {
    settle(view);
    EXPECT_EQ(view->errorMessage(), "");
  }
}

TEST_F(ScriptBridge, TheLineOfASyntaxErrorIsNamed) {
  testing::internal::CaptureStderr();
  auto view = rootView(bundle("var a = 1;\nvar b = ;\n", "lines.jsbundle"));
  settle(view);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(view->errorMessage().find("(lines.jsbundle:2)"), std::string::npos) << view->errorMessage();
}

}  // namespace
}  // namespace script_test
