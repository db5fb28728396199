/*
 * Tests FileFilter's file helpers in a scratch home. Each test points RENHOST_HOME and HOME into a
 * fresh temporary folder, clears the test bundle, and checks results through the file tree and the
 * captured log lines. The page and base URL come from the bundle's htmls folder. copyFilesToPath
 * runs over a table of what stands at the target beforehand, and ShowMessage is judged by the
 * alert it presents and that alert's handler. deepCopyFilesWithSourcePath is judged by its return
 * value, the single log line it writes on failure and the tree it leaves, and two tests reach
 * methods by selector through host::send.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/foundation/bundle.h"
#include "host/foundation/file_manager.h"
#include "launcher/file_filter.h"
#include "tests/support/archives.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bundle.h"

namespace fs = std::filesystem;
using host::NSString;

namespace {

host::NSStringRef str(const char* s) { return NSString::make(s); }
host::NSStringRef str(const fs::path& p) { return NSString::make(p.string()); }

class Helpers : public ::testing::Test {
 protected:
  // The home variables are set before any helper runs, so Documents resolves to the documents
  // field below.
  void SetUp() override {
    ::setenv("RENHOST_HOME", (home / "app").c_str(), 1);
    ::setenv("HOME", (home / "user").c_str(), 1);
    // Resets the bundle so each test starts from only the resources it writes itself.
    bundle.clear();
    fs::create_directories(documents);
  }

  // Everything under a folder as "path=content" (folders "path/", links "path->target").
  static std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // A missing root gives an empty list, since the recursive iterator would throw on it.
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), root).string();
      // Links are tested first because is_directory follows a link, so a link to a folder would
      // otherwise print as a folder.
      if (it->is_symlink())
        out.push_back(rel + "->" + fs::read_symlink(it->path()).string());
      else if (it->is_directory())
        out.push_back(rel + "/");
      else
        out.push_back(rel + "=" + test::readFile(it->path()));
    }
    // Directory order is unspecified; sorting lets expected lists be written in a fixed order,
    // e.g. ".hidden=h" before "a.txt=new a".
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir home;
  test::TestBundle& bundle = test::TestBundle::get();
  fs::path resources = bundle.resources();
  fs::path documents = home / "app/Documents";
};

// --- the bundle page ---

struct PageCase {
  const char* name;
  std::optional<std::string> content;  // none: no page
  // Whether getBundleString is expected to return the content; false for the missing and the
  // non-UTF-8 page.
  bool text;
};

class BundlePage : public Helpers, public ::testing::WithParamInterface<PageCase> {};

TEST_P(BundlePage, IsReadAsUTF8Text) {
  const auto& c = GetParam();
  if (c.content) test::writeFile(resources / "htmls/RenpyContent.html", *c.content);
  test::LogCapture log;
  auto page = FileFilter::getBundleString();
  // No case logs anything: a missing or undecodable page simply yields nullptr.
  EXPECT_TRUE(log.messages().empty());
  if (c.text) {
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->str(), *c.content);
  } else {
    EXPECT_EQ(page, nullptr);
  }
}

// A missing page and the NotUtf8 page give nullptr, while the non-ASCII UTF-8 page and the empty
// page come back unchanged, so an empty file counts as text. The lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(Pages, BundlePage,
                         ::testing::Values(PageCase{"NoPage", std::nullopt, false},
                                           PageCase{"Utf8", "<h1>\u6e38\u620f</h1>", true},
                                           PageCase{"NotUtf8", "<h1>caf\xe9</h1>", false}, PageCase{"Empty", "", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Only a regular file at htmls/RenpyContent.html counts: a page at the resource top or a folder at
// the right path both give nullptr.
TEST_F(Helpers, PageElsewhereOrAFolderInItsPlaceIsNoPage) {
  test::writeFile(resources / "RenpyContent.html", "<p>not in htmls</p>");
  EXPECT_EQ(FileFilter::getBundleString(), nullptr);
  fs::create_directories(resources / "htmls/RenpyContent.html");
  EXPECT_EQ(FileFilter::getBundleString(), nullptr);
}

TEST_F(Helpers, ShippedPageIsValidText) {
  // Reads from the source tree, not the test bundle, so this checks the file that ships; the path
  // is joined by string-literal concatenation.
  auto page = host::stringWithContentsOfFile(RENHOST_SOURCE_DIR "/resources/htmls/RenpyContent.html");
  ASSERT_NE(page, nullptr) << "resources/htmls/RenpyContent.html is missing or not UTF-8";
  EXPECT_NE(page->str().find("<html"), std::string::npos);
}

TEST_F(Helpers, BaseURLIsThePageFolderWhetherOrNotItExists) {
  std::string want = host::fileURLWithPath((resources / "htmls").string());
  EXPECT_EQ(FileFilter::getBaseURL()->str(), want);
  EXPECT_TRUE(want.starts_with("file:///"));
  test::writeFile(resources / "htmls/RenpyContent.html", "x");
  EXPECT_EQ(FileFilter::getBaseURL()->str(), want);
}

// --- the resource copies ---

// What stands at the target before the copy.
struct TargetCase {
  const char* name;
  std::function<void(const fs::path& target)> make;
};

// Each entry prepares the target path: nothing at all, only its parent folders, a file, a folder
// with contents, or a link to a sibling file. The copy must leave a regular file in every case.
const TargetCase kTargets[] = {
    {"MissingFolders", [](const fs::path&) {}},
    {"ExistingFolderNoTarget", [](const fs::path& t) { fs::create_directories(t.parent_path()); }},
    {"FileAtTarget", [](const fs::path& t) { test::writeFile(t, "old content"); }},
    {"FolderAtTarget", [](const fs::path& t) { test::writeFile(t / "inner/old.txt", "old"); }},
    {"LinkAtTarget",
     [](const fs::path& t) {
       test::writeFile(t.parent_path() / "kept.txt", "kept");
       // A relative link to kept.txt lets the check tell a copy that wrote through the link from
       // one that replaced the link.
       fs::create_symlink("kept.txt", t);
     }},
};

class ResourceCopy : public Helpers, public ::testing::WithParamInterface<TargetCase> {
 protected:
  void check(const fs::path& target) {
    // symlink_status makes a link left in place fail here even if it points at a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << target;
    EXPECT_EQ(test::readFile(target), "resource");
    // Only LinkAtTarget makes kept.txt; its unchanged content shows nothing was written through
    // the link.
    if (fs::exists(target.parent_path() / "kept.txt")) {
      EXPECT_EQ(test::readFile(target.parent_path() / "kept.txt"), "kept");
    }
  }
};

TEST_P(ResourceCopy, ByNameAndTypeReplacesWhatWasThere) {
  test::writeFile(resources / "notes.txt", "resource");
  // A resource named just notes is a decoy: the name-and-type form must join them as notes.txt.
  test::writeFile(resources / "notes", "the wrong resource");
  fs::path folder = documents / "a/b";
  GetParam().make(folder / "notes.txt");
  test::LogCapture log;
  FileFilter::copyFilesToPath(str(folder), str("notes"), str("txt"));
  EXPECT_TRUE(log.messages().empty()) << log.text();
  check(folder / "notes.txt");
  EXPECT_EQ(test::readFile(resources / "notes.txt"), "resource");
}

TEST_P(ResourceCopy, ByFileNameReplacesWhatWasThere) {
  test::writeFile(resources / "cover.png", "resource");
  fs::path folder = documents / "a/b";
  GetParam().make(folder / "cover.png");
  test::LogCapture log;
  FileFilter::copyFilesToPath(str(folder), str("cover.png"));
  EXPECT_TRUE(log.messages().empty()) << log.text();
  check(folder / "cover.png");
}

INSTANTIATE_TEST_SUITE_P(Targets, ResourceCopy, ::testing::ValuesIn(kTargets),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Helpers, ResourceFoldersAreCopiedWhole) {
  test::writeFile(resources / "htmls/RenpyContent.html", "page");
  test::writeFile(resources / "htmls/img/a.png", "png");
  // The resource folder arrives as htmls inside the target, sub-folders included, and the missing
  // target folder documents/web is made.
  FileFilter::copyFilesToPath(str(documents / "web"), str("htmls"));
  EXPECT_EQ(tree(documents / "web/htmls"),
            (std::vector<std::string>{"RenpyContent.html=page", "img/", "img/a.png=png"}));
}

// For a missing resource, exactly one log line names it, and whatever stands at the target, file
// or folder, is left.
TEST_F(Helpers, MissingResourceLeavesTheTargetAloneAndSaysSo) {
  test::writeFile(documents / "f/cover.png", "mine");
  test::writeFile(documents / "f/notes.txt/inner", "mine too");
  {
    test::LogCapture log;
    FileFilter::copyFilesToPath(str(documents / "f"), str("cover.png"));
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("cover.png"), std::string::npos);
  }
  {
    test::LogCapture log;
    FileFilter::copyFilesToPath(str(documents / "f"), str("notes"), str("txt"));
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("notes.txt"), std::string::npos);
  }
  {
    test::LogCapture log;  // an empty name would otherwise find the resource folder itself
    FileFilter::copyFilesToPath(str(documents / "f"), str(""));
    EXPECT_EQ(log.messages().size(), 1u) << log.text();
  }
  EXPECT_EQ(test::readFile(documents / "f/cover.png"), "mine");
  EXPECT_EQ(test::readFile(documents / "f/notes.txt/inner"), "mine too");
}

// Since a copy replaces what stands at its target, each of these would have the source as its own
// target; each logs one line and nothing changes.
TEST_F(Helpers, ACopyOntoTheResourceItselfIsRefused) {
  test::writeFile(resources / "cover.png", "resource");
  test::writeFile(resources / "htmls/RenpyContent.html", "page");
  test::LogCapture log;
  FileFilter::copyFilesToPath(str(resources), str("cover.png"));
  FileFilter::copyFilesToPath(str(resources), str("cover"), str("png"));
  FileFilter::copyFilesToPath(str(resources / "htmls"), str("htmls"));  // into the folder itself
  EXPECT_EQ(log.messages().size(), 3u) << log.text();
  EXPECT_EQ(test::readFile(resources / "cover.png"), "resource");
  EXPECT_EQ(tree(resources / "htmls"), std::vector<std::string>{"RenpyContent.html=page"});
}

// A relative folder is taken under Documents, not the working directory: the copy in cwd stays,
// and the folder at documents/rel/cover.png is replaced by the file.
TEST_F(Helpers, ARelativeFolderMeansTheSameItemInDocumentsForRemovalAndCopy) {
  test::writeFile(resources / "cover.png", "resource");
  test::writeFile(documents / "rel/cover.png/old", "old");
  test::TempDir cwd;
  test::writeFile(cwd / "rel/cover.png", "not to be touched");
  fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  FileFilter::copyFilesToPath(str("rel"), str("cover.png"));
  // The working directory is restored before cwd's TempDir is removed at the end of the test.
  fs::current_path(before);
  EXPECT_EQ(test::readFile(cwd / "rel/cover.png"), "not to be touched");
  EXPECT_EQ(test::readFile(documents / "rel/cover.png"), "resource");
}

// --- the alert ---

TEST_F(Helpers, ShowMessagePresentsAnAlertWithOneOKButton) {
  auto controller = std::make_shared<host::UIViewController>();
  FileFilter::ShowMessage(str("Copy finished"), controller);
  auto alert = std::dynamic_pointer_cast<host::UIAlertController>(controller->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title()->str(), "Alert");
  EXPECT_EQ(alert->message()->str(), "Copy finished");
  EXPECT_EQ(alert->preferredStyle(), host::UIAlertControllerStyleAlert);
  ASSERT_EQ(alert->actions().size(), 1u);
  const auto& ok = alert->actions()[0];
  EXPECT_EQ(ok->title()->str(), "OK");
  EXPECT_EQ(ok->style(), host::UIAlertActionStyleDefault);
  // target<> yields null unless the std::function wraps exactly a plain function pointer of this
  // type, so this proves the action holds showMessageOKHandler itself.
  auto* handler = ok->handler().target<void (*)(host::UIAlertActionRef)>();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(*handler, &FileFilter::showMessageOKHandler);

  test::LogCapture log;
  // Choosing OK dismisses the alert on both sides and logs nothing.
  EXPECT_TRUE(alert->chooseAction("OK"));
  EXPECT_EQ(controller->presentedViewController(), nullptr);
  EXPECT_EQ(alert->presentingViewController(), nullptr);
  EXPECT_TRUE(log.messages().empty());

  // Every alert shares the one handler.
  FileFilter::ShowMessage(str("again"), controller);
  auto second = std::dynamic_pointer_cast<host::UIAlertController>(controller->presentedViewController());
  ASSERT_NE(second, nullptr);
  // Each call builds a new alert object, yet the handler stays the same function.
  EXPECT_NE(second, alert);
  EXPECT_EQ(*second->actions()[0]->handler().target<void (*)(host::UIAlertActionRef)>(),
            &FileFilter::showMessageOKHandler);
}

TEST_F(Helpers, ShowMessageWithoutAControllerShowsNothingAndByNameWorks) {
  // A null controller presents nothing and does not fail; then the two-argument selector, sent to
  // the class looked up by name, reaches the same method.
  FileFilter::ShowMessage(str("nobody sees this"), nullptr);
  auto controller = std::make_shared<host::UIViewController>();
  host::send(host::lookUpClass("FileFilter"),
             "ShowMessage:WithController:", {host::id(str("by name")), host::id(controller)});
  auto alert = std::dynamic_pointer_cast<host::UIAlertController>(controller->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message()->str(), "by name");
}

// --- the folder copy ---

class DeepCopy : public Helpers {
 protected:
  // Captures the log around this one call only and keeps its lines for the test to inspect.
  bool copy(const fs::path& source, const fs::path& target) {
    test::LogCapture log;
    bool ok = FileFilter::deepCopyFilesWithSourcePath(str(source), str(target));
    lines = log.messages();
    return ok;
  }
  fs::path src = documents / "src";
  fs::path dst = documents / "dst";
  std::vector<std::string> lines;
};

// Both a missing source and a source that is a file fail at the listing, log one line, and leave
// the target alone.
TEST_F(DeepCopy, MissingSourceOrAFileIsAListingErrorAndChangesNothing) {
  test::writeFile(dst / "a.txt", "kept");
  EXPECT_FALSE(copy(src, dst));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("获取文件列表出错: Error Domain=NSCocoaErrorDomain Code=260 ")) << lines[0];
  test::writeFile(src, "a file");
  EXPECT_FALSE(copy(src, dst));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("获取文件列表出错: Error Domain=NSCocoaErrorDomain")) << lines[0];
  EXPECT_EQ(tree(dst), std::vector<std::string>{"a.txt=kept"});
}

TEST_F(DeepCopy, EmptySourceSucceedsAndChangesNothing) {
  fs::create_directories(src);
  test::writeFile(dst / "a.txt", "kept");
  EXPECT_TRUE(copy(src, dst));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tree(dst), std::vector<std::string>{"a.txt=kept"});
  // With no items nothing is written, so even a missing target is not created and the call still
  // succeeds.
  EXPECT_TRUE(copy(src, documents / "missing"));  // nothing to copy, nothing made
  EXPECT_FALSE(fs::exists(documents / "missing"));
}

// The target folder is never created: copying the first item fails, file or folder alike, and the
// call stops with one line.
TEST_F(DeepCopy, MissingTargetFailsAtTheFirstItem) {
  test::writeFile(src / "a.txt", "a");
  EXPECT_FALSE(copy(src, dst));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("拷贝文件 a.txt 出错: Error Domain=NSCocoaErrorDomain Code=4 ")) << lines[0];
  EXPECT_FALSE(fs::exists(dst));

  fs::remove(src / "a.txt");
  fs::create_directories(src / "sub");  // a folder cannot be made there either
  EXPECT_FALSE(copy(src, dst));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("拷贝文件 sub 出错: Error Domain=NSCocoaErrorDomain Code=4 ")) << lines[0];
  EXPECT_FALSE(fs::exists(dst));
}

// Hidden items are copied at every depth, a file replaces a folder of its name and a folder
// replaces a file, while items only in the target, such as other.txt, stay.
TEST_F(DeepCopy, ReproducesTheTreeWithHiddenItemsAndReplacesWhatWasThere) {
  test::writeFile(src / "a.txt", "new a");
  test::writeFile(src / ".hidden", "h");
  test::writeFile(src / "sub/x.txt", "x");
  test::writeFile(src / "sub/.hdir/deep/y", "y");
  test::writeFile(src / "was-dir", "now a file");
  fs::create_directories(src / "empty");
  test::writeFile(dst / "a.txt", "old a");
  test::writeFile(dst / "sub", "a file where the folder goes");
  test::writeFile(dst / "was-dir/junk/j", "junk");
  test::writeFile(dst / "other.txt", "untouched");
  EXPECT_TRUE(copy(src, dst));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tree(dst),
            (std::vector<std::string>{".hidden=h", "a.txt=new a", "empty/", "other.txt=untouched", "sub/", "sub/.hdir/",
                                      "sub/.hdir/deep/", "sub/.hdir/deep/y=y", "sub/x.txt=x", "was-dir=now a file"}));
  // 9 entries: .hidden, a.txt, empty/, sub/, sub/x.txt, sub/.hdir/, sub/.hdir/deep/,
  // sub/.hdir/deep/y and was-dir.
  EXPECT_EQ(tree(src).size(), 9u);  // the source is as it was
}

TEST_F(DeepCopy, ExistingFolderOfTheSameNameIsReplacedNotMerged) {
  test::writeFile(src / "sub/x.txt", "x");
  test::writeFile(dst / "sub/stale.txt", "stale");
  EXPECT_TRUE(copy(src, dst));
  // stale.txt is gone: a same-named folder is replaced whole, unlike the top target, which keeps
  // items the source lacks.
  EXPECT_EQ(tree(dst), (std::vector<std::string>{"sub/", "sub/x.txt=x"}));
}

// Each link is recreated with its stored target text, relative or absolute, and never followed, so
// dangling links arrive too and nothing outside is copied.
TEST_F(DeepCopy, LinksArriveAsLinks) {
  test::writeFile(src / "a.txt", "a");
  test::writeFile(src / "sub/x", "x");
  fs::create_symlink("a.txt", src / "to-file");
  fs::create_symlink("sub", src / "to-folder");
  fs::create_symlink(home / "outside", src / "to-outside");
  fs::create_symlink("gone", src / "dangling");
  fs::create_directories(home / "outside");
  test::writeFile(home / "outside/big", "not copied through the link");
  fs::create_directories(dst);
  EXPECT_TRUE(copy(src, dst));
  EXPECT_TRUE(lines.empty());
  for (const char* link : {"to-file", "to-folder", "to-outside", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dst / link)) << link;
    EXPECT_EQ(fs::read_symlink(dst / link), fs::read_symlink(src / link)) << link;
  }
}

// Binding an AF_UNIX socket leaves a socket file at path, and it stays after the fd is closed;
// snprintf cuts a path longer than sun_path.
void makeSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

std::vector<std::string> listedNames(const fs::path& folder) {
  std::vector<std::string> out;
  // Gives the listing order the copy walks in, which the test uses to predict which items were
  // copied before the failure.
  auto names = host::NSFileManager::defaultManager()->contentsOfDirectoryAtPath(folder.string());
  for (const auto& n : names->items()) out.push_back(std::static_pointer_cast<host::NSString>(n)->str());
  return out;
}

TEST_F(DeepCopy, AFailureDeepInsideGivesOneLineAndFalseFromTheTop) {
  // A socket cannot be copied: the walk fails two folders down.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::writeFile(src / name, name);
  test::writeFile(src / "l1/l2/before", "x");
  makeSocket(src / "l1/l2/sock");
  fs::create_directories(dst);
  EXPECT_FALSE(copy(src, dst));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("拷贝文件 sock 出错: Error Domain=NSCocoaErrorDomain Code=512 ")) << lines[0];
  // Top-level items listed before the sub-folder are in the target, those after it are not.
  bool reached = false;
  // l1 is skipped; names listed before it must be in the target and names after it must not, since
  // the walk stops at the first failure.
  for (const auto& name : listedNames(src)) {
    if (name == "l1") {
      reached = true;
      continue;
    }
    EXPECT_EQ(fs::exists(dst / name), !reached) << name;
  }
  EXPECT_TRUE(fs::is_directory(dst / "l1/l2"));
  // Inside l2, before is copied only when it is listed ahead of sock.
  bool sockFirst = listedNames(src / "l1/l2").front() == "sock";
  EXPECT_EQ(fs::exists(dst / "l1/l2/before"), !sockFirst);
}

// Each target is the source or lies inside it, directly, through "..", or through a link to the
// source. Each is refused with one line and leaves the source tree unchanged.
TEST_F(DeepCopy, TargetThatIsOrLiesInTheSourceIsRefusedBeforeAnythingIsRemoved) {
  test::writeFile(src / "a.txt", "a");
  test::writeFile(src / "inner/b.txt", "b");
  fs::create_symlink(src, documents / "src-link");
  auto before = tree(src);
  for (const fs::path& target :
       {src, src / "inner", src / "inner/../inner", documents / "src-link", documents / "src-link/inner"}) {
    EXPECT_FALSE(copy(src, target)) << target;
    EXPECT_EQ(lines.size(), 1u) << target;
    EXPECT_EQ(tree(src), before) << target;
  }
}

TEST_F(DeepCopy, ItemThatHoldsTheSourceIsNotRemoved) {
  // Copying dst/game into dst: its own item "game" would be dst/game, the source.
  fs::path source = dst / "game";
  test::writeFile(source / "game/x", "x");
  test::writeFile(source / "top.txt", "t");
  // Refused, because replacing dst/game would remove the source; its file is still there
  // afterwards.
  EXPECT_FALSE(copy(source, dst));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(test::readFile(source / "game/x"), "x");
  // Without such an item the copy out of a sub-folder is fine.
  fs::remove_all(source / "game");
  EXPECT_TRUE(copy(source, dst));
  EXPECT_EQ(test::readFile(dst / "top.txt"), "t");
}

TEST_F(DeepCopy, ReachableByName) {
  test::writeFile(src / "a.txt", "a");
  fs::create_directories(dst);
  auto result = host::send(host::lookUpClass("FileFilter"),
                           "deepCopyFilesWithSourcePath:targetPath:", {host::id(str(src)), host::id(str(dst))});
  // The two-argument selector's result variant holds the bool the method returned.
  EXPECT_EQ(std::get<bool>(result), true);
  EXPECT_EQ(test::readFile(dst / "a.txt"), "a");
}

}  // namespace
