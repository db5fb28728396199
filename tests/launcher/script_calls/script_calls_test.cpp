// What the launcher script can reach of the native side, called wrongly: the
// file reader module with wrong counts and types, the UI components with
// properties of the wrong type, out of range or nested too deep. Each case ends
// in a script exception, a rejected promise or a logged line; the script goes on
// and renders its report, which the test reads.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/dispatch/dispatch.h"
#include "host/script/components.h"
#include "host/script/root_view.h"
#include "host/uikit/view_controller.h"
#include "host/uikit/window.h"
#include "tests/support/log_capture.h"
#include "tests/support/script_views.h"
#include "tests/support/temp_dir.h"

namespace {

// One misuse case: body is spliced into kBundle. shown must appear in the rendered report, and
// logged, when not null, must appear in the captured log.
struct ScriptCase {
  const char* title;
  // Runs in the root component; calls report(text) once it knows the outcome.
  const char* body;
  const char* shown;   // part of the report
  const char* logged;  // part of the system log, or none
};

// gtest failure messages and parameter printing show only the case title instead of the struct's
// raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.title; }

// Script template. report renders its text as the only view. settled turns a promise's outcome
// into a report, and nest wraps a tree in the given number of Views. BODY runs inside the Home
// component, and any exception is reported with its name and message, so the component still
// returns null.
constexpr const char* kBundle = R"JS(
function report(text) { UI.render(UI.View({}, UI.Text({}, 'report: ' + text))); }
function settled(promise) {
  promise.then(function (v) { report('resolved ' + v); }, function (e) { report('rejected ' + e.message); });
}
function nest(levels, inner) {
  var tree = inner;
  for (var i = 0; i < levels; i++) tree = UI.View({}, tree);
  return tree;
}
var Reader = NativeModules.RenFileReaderModule;
AppRegistry.registerComponent('Home', function () { return function () {
  try {
    (function () { BODY })();
  } catch (e) {
    report('threw ' + e.name + ': ' + e.message);
  }
  return null;
}; });
)JS";

class ScriptCalls : public testing::TestWithParam<ScriptCase>, public test::ScriptWindow {
 protected:
  void show(const std::string& body) {
    std::string source = kBundle;
    // Replaces the single BODY placeholder with the case body. The rest of the template is left as
    // it is.
    source.replace(source.find("BODY"), 4, body);
    test::ScriptWindow::show(source);
  }
  // Collects texts only under root's RCTUIView subviews; other subviews are skipped.
  std::string shownText() {
    std::string out;
    for (const auto& sub : root->subviews())
      if (std::dynamic_pointer_cast<host::RCTUIView>(sub)) out += test::texts(sub);
    return out;
  }
};

// Waits for the expected report text and, when set, the log line. A case that never shows its text
// fails with both the shown text and the log, so a missing report can be told apart from a missing
// log line.
TEST_P(ScriptCalls, EndInAnExceptionARejectionOrALogLine) {
  const ScriptCase& c = GetParam();
  test::LogCapture log;
  show(c.body);
  EXPECT_TRUE(test::runUntil([&] { return shownText().find(c.shown) != std::string::npos; }))
      << "shown: " << shownText() << "\nlog: " << log.text();
  if (c.logged) {
    EXPECT_TRUE(test::runUntil([&] { return log.text().find(c.logged) != std::string::npos; })) << log.text();
  }
}

// Wrongly typed string arguments throw TypeError synchronously. Missing, null or extra arguments
// return a promise and log a line instead. A property of the wrong type or out of range still lets
// the text render. Trees deeper than 64 levels are cut with a log line, while sibling content
// still renders.
INSTANTIATE_TEST_SUITE_P(
    Launcher, ScriptCalls,
    testing::Values(
        ScriptCase{"ReadFileWithANumberForThePath", "Reader.readFile(42, '8.0.3'); report('called');",
                   "threw TypeError: RenFileReaderModule.readFile: argument 1 must be a string", nullptr},
        ScriptCase{"ReadFileWithAnObjectForTheVersion", "Reader.readFile('/g', {v: 8}); report('called');",
                   "threw TypeError: RenFileReaderModule.readFile: argument 2 must be a string", nullptr},
        ScriptCase{"ReadFileWithASymbol", "Reader.readFile(Symbol('p'), '1'); report('called');",
                   "threw TypeError: RenFileReaderModule.readFile: argument 1 must be a string", nullptr},
        ScriptCase{"ReadFileWithNoArguments", "var p = Reader.readFile(); report('called ' + typeof p.then);",
                   "report: called function", "readFile - no path given; no game started"},
        ScriptCase{"ReadFileWithNulls", "Reader.readFile(null, null); report('called');", "report: called",
                   "readFile - no path given; no game started"},
        ScriptCase{"ReadFileWithExtraArguments", "Reader.readFile('/g/extra', '1', 3, {}, []); report('called');",
                   "report: called", "takes no start request; /g/extra not started"},
        ScriptCase{"ReadFileWithALoneSurrogate", "Reader.readFile('/g/\\ud800', '1'); report('called');",
                   "report: called", "takes no start request; /g/"},
        ScriptCase{"ReadFileWithAVeryLongPath", "Reader.readFile('/' + 'x'.repeat(1 << 20), '1'); report('called');",
                   "report: called", "takes no start request; /xxxx"},
        ScriptCase{"ReadFileAsAConstructor", "new Reader.readFile('/g', '1'); report('called');", "threw TypeError",
                   nullptr},
        ScriptCase{"TextPropertiesOfTheWrongType",
                   "UI.render(UI.View({padding: 'wide', backgroundColor: 7},"
                   " UI.Text({bold: 'yes', align: 5, fontSize: 'big', color: {}}, 'styled text')));",
                   "styled text", nullptr},
        ScriptCase{"RowPropertiesOfTheWrongType",
                   "UI.render(UI.View({}, UI.Row({disabled: 'no', onPress: 5}, UI.Text({}, 'a row'))));", "a row",
                   nullptr},
        ScriptCase{"ElementsOfTheWrongShape",
                   "UI.render(UI.View({}, {type: 5, props: 7, children: 'x'}, {type: 'View', props: [], children: 9},"
                   " UI.Text({text: {deep: [1, 2]}}), UI.Text({}, 'after them')));",
                   "after them", "unknown element type"},
        ScriptCase{"NumbersOutOfRange",
                   "UI.render(UI.View({padding: 1e308, spacing: -1e308, height: 1e308, flex: Infinity},"
                   " UI.List({flex: -1e308, padding: NaN}, UI.Text({fontSize: 1e308, height: -5}, 'huge'))));",
                   "huge", nullptr},
        ScriptCase{"ElementsNestedPastTheLimit",
                   "UI.render(UI.View({}, UI.Text({}, 'the top'), nest(5000, UI.Text({}, 'the bottom'))));", "the top",
                   "nested more than 64 levels deep left out"},
        ScriptCase{"RenderCalledWithoutATree",
                   "try { __renhostUINative.render(1e300, '{'); } catch (e) { report('threw ' + e.message); }",
                   "threw UI.render: the element tree cannot be read", nullptr},
        ScriptCase{"RenderCalledWithADeepTreeText",
                   "var t = ''; for (var i = 0; i < 100000; i++) t += '{\"type\":\"View\",\"children\":[';"
                   "t += '{}'; for (var i = 0; i < 100000; i++) t += ']}';"
                   "__renhostUINative.render(Infinity, t); report('rendered');",
                   "report: rendered", "nested more than 64 levels deep left out"},
        ScriptCase{"FileAccessWithANumber", "settled(FileAccess.ls(5));",
                   "rejected FileAccess.ls: the path must be a string", nullptr},
        ScriptCase{"FileAccessWithNothing", "settled(FileAccess.exists());",
                   "rejected FileAccess.exists: the path must be a string", nullptr}),
    [](const testing::TestParamInfo<ScriptCase>& param_info) { return std::string(param_info.param.title); });

}  // namespace
