/*
 * Tests FileFilter's listing of the Documents folder that lies under RENHOST_HOME. Each test
 * points RENHOST_HOME and HOME into a temporary home, builds files and folders under Documents,
 * and reads FilterRenpy's array back as Entry triples of path, title and subtitle. The
 * table-driven ListingItems cases fix which items count. Items with .Trash in the name give
 * nothing. A lower-case .swf file, or a .swf folder holding base, is a Flash entry. Another folder
 * holding base or renpy is a Ren'py entry. Other tests check getDirName on a table of texts, and
 * check that all three operations can be reached by selector name through host::send.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/file_filter.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One listed item as its three strings. The defaulted == and the tuple-ordered < let the got and
// want vectors be sorted and compared whole, so the table cases do not depend on directory order.
struct Entry {
  std::string path, title, subtitle;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const {
    return std::tie(path, title, subtitle) < std::tie(o.path, o.title, o.subtitle);
  }
};

// Gives the text of value, or a marker when value is null or not an NSString. A wrongly typed
// field then shows up in the failed comparison instead of being dereferenced.
std::string text(const host::id& value) {
  auto s = std::dynamic_pointer_cast<host::NSString>(value);
  return s ? s->str() : "<not a string>";
}

// FilterRenpy's result, each entry checked to be exactly the three strings.
std::vector<Entry> listing() {
  auto list = FileFilter::FilterRenpy();
  // A null array fails here but still returns an empty vector, so the caller's own comparison
  // reports the problem as well.
  EXPECT_NE(list, nullptr);
  std::vector<Entry> out;
  if (!list) return out;
  for (const auto& item : list->items()) {
    auto entry = std::dynamic_pointer_cast<GameEntry>(item);
    EXPECT_NE(entry, nullptr);
    if (!entry) continue;
    // Each entry must hold exactly three keys, so an entry with an extra key fails even when path,
    // title and subtitle all match.
    EXPECT_EQ(entry->count(), 3u);
    out.push_back({text(entry->objectForKeyedSubscript("path")), text(entry->objectForKeyedSubscript("title")),
                   text(entry->objectForKeyedSubscript("subtitle"))});
  }
  return out;
}

class Listing : public ::testing::Test {
 protected:
  // RENHOST_HOME decides where Documents is, here home/app/Documents, which matches the documents
  // field. HOME also points into the temporary home, so neither variable refers to the real user's
  // folders.
  void SetUp() override {
    ::setenv("RENHOST_HOME", (home / "app").c_str(), 1);
    ::setenv("HOME", (home / "user").c_str(), 1);
  }
  void folderWith(const std::string& folder, const std::string& child) {
    fs::create_directories(documents / folder / child);
  }
  // Expected entry for an item directly in Documents: the full path, the bare item name as title,
  // and the given subtitle.
  Entry entry(const std::string& name, const std::string& subtitle) const {
    return {(documents / name).string(), name, subtitle};
  }

  test::TempDir home;
  // Declared after home, so it is initialised once home exists. Nothing creates it until a test
  // does.
  fs::path documents = home / "app/Documents";
};

TEST_F(Listing, DocumentsPathIsTheApplicationsDocumentsFolder) {
  // Documents is RENHOST_HOME plus /Documents. The folder does not exist at this point, so the
  // path is returned without checking the disk.
  EXPECT_EQ(FileFilter::getAPPDocumentPath()->str(), documents.string());
  ::setenv("RENHOST_HOME", (home / "other").c_str(), 1);  // looked up at each call
  EXPECT_EQ(FileFilter::getAPPDocumentPath()->str(), (home / "other/Documents").string());
}

// Runs three cases in turn: no Documents, an empty Documents, and Documents as a regular file.
// Each must give an array with no entries, never null.
TEST_F(Listing, MissingEmptyOrUnreadableDocumentsGiveAnEmptyList) {
  EXPECT_TRUE(listing().empty());  // missing
  fs::create_directories(documents);
  EXPECT_TRUE(listing().empty());  // empty
  fs::remove(documents);
  // Documents is now a plain file, so reading it as a directory fails. The array must still exist
  // and have a count of zero.
  test::writeFile(documents, "not a folder");
  auto list = FileFilter::FilterRenpy();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 0u);
}

struct ItemCase {
  const char* name;
  // Makes the items of Documents (given its path).
  std::function<void(const fs::path&)> make;
  // The entries, as (item name, subtitle), in any order.
  std::vector<std::pair<std::string, std::string>> expected;
};

void dir(const fs::path& p) { fs::create_directories(p); }
void file(const fs::path& p) { test::writeFile(p, "x"); }

const ItemCase kItems[] = {
    {"TrashFolderHoldingBase", [](const fs::path& d) { dir(d / ".Trash/base"); }, {}},
    {"TrashInAName",
     [](const fs::path& d) {
       dir(d / "old.Trash-1/base");
       file(d / "x.Trash.swf");
     },
     {}},
    {"SwfFile", [](const fs::path& d) { file(d / "movie.swf"); }, {{"movie.swf", "Flash"}}},
    {"SwfFolderHoldingBaseIsOneFlashEntry",
     [](const fs::path& d) { dir(d / "game.swf/base"); },
     {{"game.swf", "Flash"}}},
    {"UpperCaseSwfFileIsNothing", [](const fs::path& d) { file(d / "movie.SWF"); }, {}},
    {"UpperCaseSwfFolderWithBaseIsAGame",
     [](const fs::path& d) { dir(d / "game.SWF/base"); },
     {{"game.SWF", "Ren'py"}}},
    {"UpperCaseSwfFolderWithRenpyIsAGame",
     [](const fs::path& d) { dir(d / "game.Swf/renpy"); },
     {{"game.Swf", "Ren'py"}}},
    {"BaseFolder", [](const fs::path& d) { dir(d / "The Question/base"); }, {{"The Question", "Ren'py"}}},
    {"BaseFile", [](const fs::path& d) { file(d / "q/base"); }, {{"q", "Ren'py"}}},
    {"RenpyOnly",
     [](const fs::path& d) {
       dir(d / "fresh/renpy");
       file(d / "fresh/game.rpa");
     },
     {{"fresh", "Ren'py"}}},
    {"BaseAndRenpyIsOneEntry",
     [](const fs::path& d) {
       dir(d / "g/base");
       dir(d / "g/renpy");
     },
     {{"g", "Ren'py"}}},
    {"NamesThatMerelyHoldTheWords",
     [](const fs::path& d) {
       file(d / "database");
       file(d / "renpy");
       file(d / "base");
       dir(d / "renpy_base_notes");
     },
     {}},
    {"DanglingBaseLink",
     [](const fs::path& d) {
       dir(d / "g");
       // The target g/gone is never created, so base exists only as a dangling link.
       fs::create_symlink(d / "g/gone", d / "g/base");
     },
     {}},
    {"DanglingBaseLinkBesideRenpy",
     [](const fs::path& d) {
       dir(d / "g/renpy");
       fs::create_symlink(d / "g/gone", d / "g/base");
     },
     {{"g", "Ren'py"}}},
    {"BaseOnlyInASubFolder",
     [](const fs::path& d) {
       dir(d / "g/sub/base");
       dir(d / "h/x/renpy");
     },
     {}},
    {"HiddenItemsAreExamined",
     [](const fs::path& d) {
       dir(d / ".hidden/base");
       file(d / ".clip.swf");
     },
     {{".hidden", "Ren'py"}, {".clip.swf", "Flash"}}},
    {"LinkToAGameFolder",
     [](const fs::path& d) {
       // The target lies outside Documents but inside the temporary home. The expected entry keeps
       // the link's own path, not the target's.
       dir(d / "../elsewhere/base");
       fs::create_symlink(d / "../elsewhere", d / "linked");
     },
     {{"linked", "Ren'py"}}},
    {"EmptyFolderAndPlainFile",
     [](const fs::path& d) {
       dir(d / "empty");
       file(d / "notes.txt");
     },
     {}},
};

class ListingItems : public Listing, public ::testing::WithParamInterface<ItemCase> {};

// Documents is created first so that an empty expected list tests an existing folder rather than a
// missing one.
TEST_P(ListingItems, GiveTheirEntries) {
  fs::create_directories(documents);
  GetParam().make(documents);
  std::vector<Entry> want;
  for (const auto& [name, subtitle] : GetParam().expected) want.push_back(entry(name, subtitle));
  auto got = listing();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Names each instance after ItemCase::name, for example
// Items/ListingItems.GiveTheirEntries/SwfFile.
INSTANTIATE_TEST_SUITE_P(Items, ListingItems, ::testing::ValuesIn(kItems),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Documents itself sits beneath a .Trash folder. Its items would be valid entries, yet the whole
// listing must be empty, so the Trash rule applies to the full path, not only to item names.
TEST_F(Listing, DocumentsUnderATrashFolderListNothing) {
  ::setenv("RENHOST_HOME", (home / ".Trash/app").c_str(), 1);
  fs::path docs = home / ".Trash/app/Documents";
  file(docs / "movie.swf");
  dir(docs / "g/base");
  EXPECT_TRUE(listing().empty());
}

// Even i makes six base folders and odd i makes six .swf files. The listing must follow
// fs::directory_iterator's order item for item. After g0 is removed, a second call must return 11
// entries, so nothing is kept between calls.
TEST_F(Listing, EntriesFollowTheDirectoryOrderAndEachCallListsAfresh) {
  for (int i = 0; i < 12; ++i) {
    if (i % 2)
      file(documents / ("m" + std::to_string(i) + ".swf"));
    else
      dir(documents / ("g" + std::to_string(i)) / "base");
  }
  std::vector<std::string> order;  // the directory's own order
  for (const auto& e : fs::directory_iterator(documents)) order.push_back(e.path().string());
  auto got = listing();
  ASSERT_EQ(got.size(), order.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, order[i]);
    EXPECT_EQ(got[i].title, fs::path(order[i]).filename().string());
    // The subtitle is derived from the name, for example m3.swf gives Flash and g4 gives Ren'py.
    EXPECT_EQ(got[i].subtitle, got[i].title.ends_with(".swf") ? "Flash" : "Ren'py");
  }
  fs::remove_all(documents / "g0");
  EXPECT_EQ(listing().size(), order.size() - 1);
}

struct DirNameCase {
  const char* name;
  std::optional<std::string> path;
  std::string expected;
};

// Expected output is the text after the last slash. "/docs/game/" therefore gives an empty string,
// and a null input also gives an empty string rather than null.
const DirNameCase kDirNames[] = {
    {"SeveralComponents", "/var/mobile/Documents/The Question", "The Question"},
    {"ExtensionKept", "/docs/movie.swf", "movie.swf"},
    {"NoSlash", "game", "game"},
    {"TrailingSlash", "/docs/game/", ""},
    {"RootOnly", "/", ""},
    {"DoubleSlash", "a//b", "b"},
    {"OnlySlashes", "//", ""},
    {"LeadingSlashOnly", "/x", "x"},
    {"EmptyText", "", ""},
    {"NoText", std::nullopt, ""},
};

class DirName : public ::testing::TestWithParam<DirNameCase> {};

TEST_P(DirName, IsTheTextAfterTheLastSlash) {
  const auto& c = GetParam();
  // A missing text is passed as a null pointer, and the result must still be non-null.
  auto result = FileFilter::getDirName(c.path ? host::NSString::make(*c.path) : nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, DirName, ::testing::ValuesIn(kDirNames),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// getDirName: takes one argument and the other two selectors take none. Each result comes back as
// a host::id inside the value returned by send.
TEST_F(Listing, OperationsAreReachableByName) {
  host::Class* cls = host::lookUpClass("FileFilter");
  ASSERT_NE(cls, nullptr);
  auto name = host::send(cls, "getDirName:", {host::id(host::NSString::make("/a/b.swf"))});
  EXPECT_EQ(text(std::get<host::id>(name)), "b.swf");
  EXPECT_EQ(text(std::get<host::id>(host::send(cls, "getAPPDocumentPath"))), documents.string());
  dir(documents / "g/base");
  auto list = std::dynamic_pointer_cast<host::NSArray>(std::get<host::id>(host::send(cls, "FilterRenpy")));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 1u);
}

}  // namespace
