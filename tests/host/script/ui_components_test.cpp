// The launcher script's UI components and file access, headless: what the
// script renders becomes views laid out in a column; clicks and keys routed on
// the model reach the script's handlers on the script thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "host/foundation/run_loop.h"
#include "host/script/components.h"
#include "host/script/root_view.h"
#include "host/uikit/event_router.h"
#include "host/uikit/window.h"
#include "tests/support/script_views.h"
#include "tests/support/temp_dir.h"

namespace {

using test::runUntil;
using test::texts;

using host::RCTList;
using host::RCTRow;
using host::RCTText;
using host::RCTUIView;

template <class T>
void collect(const host::UIViewRef& view, std::vector<std::shared_ptr<T>>& out) {
  if (auto t = std::dynamic_pointer_cast<T>(view)) out.push_back(t);
  for (const auto& sub : view->subviews()) collect(sub, out);
}

// A root view on a bundle of the test's own, in a key window of 400x300.
class UIScript : public ::testing::Test, public test::ScriptWindow {
 protected:
  bool showsText(const std::string& text) {
    return runUntil([&] { return content() && texts(content()).find(text) != std::string::npos; });
  }
};

constexpr const char* kListBundle = R"JS(
var presses = 0, last = -1;
function draw() {
  var rows = [];
  for (var i = 0; i < 20; i++) (function (i) {
    rows.push(UI.Row({height: 40, onPress: function () { presses++; last = i; draw(); }},
                     UI.Text({}, 'row ', i, last === i ? ' pressed ' + presses : '')));
  })(i);
  UI.render(UI.View({padding: 10, spacing: 5, backgroundColor: '#ff0000'},
    UI.Text({fontSize: 20, bold: true}, 'Title'),
    UI.List({spacing: 2}, rows),
    UI.Text({fontSize: 16}, 'footer')));
}
AppRegistry.registerComponent('Home', function () { return function () { draw(); return null; }; });
)JS";

TEST_F(UIScript, TheRenderedTreeIsLaidOutInAColumnWithTheListTakingWhatIsLeft) {
  show(kListBundle);
  ASSERT_TRUE(showsText("footer"));
  auto top = content();
  EXPECT_EQ(top->frame(), host::CGRectMake(0, 0, 400, 300));
  ASSERT_TRUE(top->backgroundColor());
  EXPECT_DOUBLE_EQ(top->backgroundColor()->red(), 1.0);
  ASSERT_EQ(top->subviews().size(), 3u);
  auto* title = dynamic_cast<RCTText*>(top->subviews()[0].get());
  auto* list = dynamic_cast<RCTList*>(top->subviews()[1].get());
  auto* footer = dynamic_cast<RCTText*>(top->subviews()[2].get());
  ASSERT_TRUE(title && list && footer);
  EXPECT_EQ(title->text, "Title");
  EXPECT_TRUE(title->style.bold);
  EXPECT_EQ(title->frame(), host::CGRectMake(10, 10, 380, 25));  // a line of 20 pt text
  EXPECT_EQ(footer->frame(), host::CGRectMake(10, 270, 380, 20));
  EXPECT_EQ(list->frame(), host::CGRectMake(10, 40, 380, 225));
  // Rows keep their own height and the list scrolls over them.
  std::vector<std::shared_ptr<RCTRow>> rows;
  collect(top, rows);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[1]->frame(), host::CGRectMake(0, 42, 380, 40));
  EXPECT_DOUBLE_EQ(list->contentHeight(), 20 * 40 + 19 * 2);
  list->setContentOffsetY(1e9);
  EXPECT_DOUBLE_EQ(list->contentOffsetY(), list->contentHeight() - 225);
  list->setContentOffsetY(-5);
  EXPECT_DOUBLE_EQ(list->contentOffsetY(), 0);
}

TEST_F(UIScript, AClickOnARowRunsItsHandlerInTheScript) {
  show(kListBundle);
  ASSERT_TRUE(showsText("row 19"));
  auto& router = host::UIEventRouter::shared();
  // Row 1 sits at y 40 + 42 in the window; the title is not pressable.
  EXPECT_FALSE(router.click({100, 20}));
  EXPECT_TRUE(router.click({100, 40 + 42 + 20}));
  EXPECT_TRUE(showsText("row 1 pressed 1"));
  // Scrolled down by a row and a gap, the same point is on row 2.
  EXPECT_TRUE(router.scroll({100, 100}, 42));
  EXPECT_TRUE(router.click({100, 40 + 42 + 20}));
  EXPECT_TRUE(showsText("row 2 pressed 2"));
}

TEST_F(UIScript, KeysMoveTheFocusAlongTheRowsAndEnterPressesTheFocusedOne) {
  show(kListBundle);
  ASSERT_TRUE(showsText("row 19"));
  auto& router = host::UIEventRouter::shared();
  auto rows = [&] {
    std::vector<std::shared_ptr<RCTRow>> out;
    collect(content(), out);
    return out;
  };
  EXPECT_EQ(router.focusedView(), rows()[0]) << "the first row has the focus once the list shows";
  router.key(host::UIKey::Down);
  router.key(host::UIKey::Down);
  router.key(host::UIKey::Up);
  EXPECT_EQ(router.focusedView(), rows()[1]);
  router.key(host::UIKey::BackTab);
  router.key(host::UIKey::BackTab);
  EXPECT_EQ(router.focusedView(), rows()[19]) << "Tab goes round";
  // The focused row is scrolled into view.
  auto* list = dynamic_cast<RCTList*>(content()->subviews()[1].get());
  EXPECT_DOUBLE_EQ(list->contentOffsetY(), list->contentHeight() - 225);
  router.key(host::UIKey::Home);
  EXPECT_DOUBLE_EQ(list->contentOffsetY(), 0);
  router.key(host::UIKey::Tab);
  EXPECT_TRUE(router.key(host::UIKey::Enter));
  EXPECT_TRUE(showsText("row 1 pressed 1"));
  // The press renders the list anew; the focus stays on the same row.
  EXPECT_EQ(router.focusedView(), rows()[1]);
}

// Trees one after another: one without rows, then rows (the first one
// disabled), whose press shows a tree without rows and then one row again.
constexpr const char* kStepsBundle = R"JS(
var steps = [
  function () { return UI.View({}, UI.Text({}, 'looking')); },
  function () {
    return UI.View({}, UI.Row({disabled: true, onPress: next}, 'off'),
                   UI.List({}, UI.Row({onPress: next}, 'first'), UI.Row({onPress: next}, 'second')));
  },
  function () { return UI.View({}, UI.Text({}, 'none')); },
  function () { return UI.View({}, UI.Text({}, 'again'), UI.Row({onPress: next}, 'only')); }
];
var step = -1;
function next() {
  step++;
  UI.render(steps[step]());
  if (step === 0 || step === 2) Promise.resolve().then(next);
}
AppRegistry.registerComponent('Home', function () { return function () { next(); return null; }; });
)JS";

TEST_F(UIScript, TheFirstEnabledRowTakesTheFocusWhenRowsShow) {
  show(kStepsBundle);
  auto& router = host::UIEventRouter::shared();
  ASSERT_TRUE(showsText("second"));
  auto focused = router.focusedView();
  ASSERT_TRUE(focused) << "no row has the focus";
  EXPECT_EQ(texts(focused), "first|") << "a disabled row is passed over";
  // Enter presses it at once.
  ASSERT_TRUE(router.key(host::UIKey::Enter));
  ASSERT_TRUE(showsText("again"));
  focused = router.focusedView();
  ASSERT_TRUE(focused) << "rows after a tree without any: the first takes the focus again";
  EXPECT_EQ(texts(focused), "only|");
}

TEST_F(UIScript, APressOnARowOfAnEarlierRenderDoesNothing) {
  show(kListBundle);
  ASSERT_TRUE(showsText("row 19"));
  std::vector<std::shared_ptr<RCTRow>> before;
  collect(content(), before);
  before[3]->press();
  ASSERT_TRUE(showsText("row 3 pressed 1"));
  before[4]->press();  // its render has been replaced
  before[3]->press();
  std::vector<std::shared_ptr<RCTRow>> now;
  collect(content(), now);
  now[5]->press();
  EXPECT_TRUE(showsText("row 5 pressed 2"));
}

TEST_F(UIScript, FileAccessListsFoldersAndTestsForItems) {
  test::writeFile(home / "Documents/b/file", "x");
  test::writeFile(home / "Documents/a.swf", "x");
  test::writeFile(home / "Documents/.hidden", "x");
  std::filesystem::create_symlink(home / "Documents/b", home / "Documents/link");
  std::filesystem::create_symlink(home / "nowhere", home / "Documents/dangling");
  show(R"JS(
AppRegistry.registerComponent('Home', function () { return function () {
  var docs = FileAccess.documentsPath;
  Promise.all([
    FileAccess.ls(docs),
    FileAccess.ls('b'),
    FileAccess.ls('missing').then(function () { return 'listed'; }, function (e) { return 'rejected: ' + e.message; }),
    FileAccess.exists(docs + '/b/file'), FileAccess.exists('link/file'), FileAccess.exists('dangling'),
    FileAccess.exists('nothing')
  ]).then(function (r) {
    UI.render(UI.View({}, UI.Text({}, docs), r.map(function (x) { return UI.Text({}, String(x)); }), UI.Text({}, 'done')));
  });
  return null;
}; });
)JS");
  ASSERT_TRUE(showsText("done"));
  const std::string docs = (home / "Documents").string();
  std::string shown = texts(content());
  EXPECT_EQ(shown.substr(0, shown.find("rejected")), docs + "|.hidden,a.swf,b,dangling,link|file|");
  EXPECT_NE(shown.find("rejected: FileAccess.ls: cannot list " + docs + "/missing"), std::string::npos) << shown;
  EXPECT_NE(shown.find("|true|true|false|false|done|"), std::string::npos) << shown;
}

// The script's paths follow the file-utility layer's re-rooting rule: a path
// in a standard folder stays as it is, any other is taken relative to
// Documents, an absolute one outside the standard folders included.
TEST_F(UIScript, FileAccessReRootsPathsOutsideTheStandardFolders) {
  const std::string docs = (home / "Documents").string(), elsewhere = home.str() + "/elsewhere";
  test::writeFile(docs + "/b/file", "x");
  test::writeFile(home / "tmp/kept", "x");
  test::writeFile(elsewhere + "/real", "x");
  test::writeFile(docs + elsewhere + "/rerooted", "x");
  struct PathCase {
    std::string path;
    bool found;
  };
  const PathCase cases[] = {
      {"b/file", true},                  // relative
      {docs + "/b/file", true},          // in Documents
      {home.str() + "/tmp/kept", true},  // in the temporary folder
      {elsewhere + "/real", false},      // outside: looked for under Documents
      {elsewhere + "/rerooted", true},
  };
  std::string paths, expected;
  for (const auto& c : cases) {
    paths += "'" + c.path + "',";
    expected += std::string(c.found ? "true" : "false") + "|";
  }
  show(R"JS(
AppRegistry.registerComponent('Home', function () { return function () {
  Promise.all([)JS" +
       paths +
       R"JS(].map(function (p) { return FileAccess.exists(p); })).then(function (found) {
    return FileAccess.ls(')JS" +
       elsewhere +
       R"JS(').then(function (names) {
      UI.render(UI.View({}, found.map(function (x) { return UI.Text({}, String(x)); }), UI.Text({}, names.join(',')),
                        UI.Text({}, 'done')));
    });
  }).catch(function (e) { UI.render(UI.View({}, UI.Text({}, 'failed: ' + e.message), UI.Text({}, 'done'))); });
  return null;
}; });
)JS");
  ASSERT_TRUE(showsText("done"));
  EXPECT_EQ(texts(content()), expected + "rerooted|done|");
}

TEST_F(UIScript, UnknownElementsAndBadPropertiesAreLeftOut) {
  show(R"JS(
AppRegistry.registerComponent('Home', function () { return function () {
  UI.render(UI.View({backgroundColor: 'not a colour', padding: 'wide'},
    {type: 'Marquee', props: {}, children: []}, null, false, [UI.Text({}, 'kept')]));
  return null;
}; });
)JS");
  ASSERT_TRUE(showsText("kept"));
  EXPECT_EQ(content()->subviews().size(), 1u);
  EXPECT_FALSE(content()->backgroundColor());
  EXPECT_EQ(content()->subviews()[0]->frame().x, 0);
}

}  // namespace
