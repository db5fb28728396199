/*
 * Tests how FileFilter prepares a game folder at a start. rebaseRenpyFile moves the folder's
 * top-level items into an engine root "base" and extracts the payload archive and the font archive
 * into it. newSavePatj then makes base/game/saves, or replaces it with an old top-level "save"
 * folder. Each case runs under a temporary home named through environment variables, with archives
 * freshly written into the shared test bundle. A start's stderr is captured as the system log, and
 * cases check both the files left behind and the lines starting with "unzip". Other cases cover
 * the record of files in place kept among the caches, bad or missing archives, and paths that are
 * refused.
 */
#include "launcher/file_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/zip/extraction_record.h"
#include "tests/support/archives.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bundle.h"

namespace fs = std::filesystem;
using test::ZipEntry;

namespace {

const std::vector<ZipEntry> kPayload = {
    {"main.py", "print('payload')"},
    {"lib/python3.11/site.pyc", "site"},
    {"renpy/__init__.pyc", "engine"},
};

class FileFilterTest : public ::testing::Test {
 protected:
  // The application and user folders resolve from these variables, so each case works in its own
  // temporary tree.
  void SetUp() override {
    ::setenv("RENHOST_HOME", (home / "app").c_str(), 1);
    ::setenv("HOME", (home / "user").c_str(), 1);
    // The bundle is one object for the whole process, so it is emptied so that no archive from an
    // earlier case stays.
    bundle.clear();
    test::writeZip(bundle.resources() / "libfile823.obj", kPayload);
    // The font entry is written with an explicit mode and modification time.
    test::writeZip(bundle.resources() / "font.obj",
                   {{"DejaVuSans.ttf", "font data", ZipEntry::File, 0644, 1600000000, true}});
    fs::create_directories(documents);
  }

  // One game start's preparation; returns what it wrote to the system log.
  std::string start() {
    ::testing::internal::CaptureStderr();
    // Same order as a start: move and extract first, then prepare the save folder.
    FileFilter::rebaseRenpyFile(host::NSString::make(game.string()));
    FileFilter::newSavePatj(host::NSString::make(game.string()));
    return ::testing::internal::GetCapturedStderr();
  }

  test::TempDir home;
  // A reference to the shared bundle; any archive it holds is seen by every case that follows.
  test::TestBundle& bundle = test::TestBundle::get();
  fs::path documents = home / "app/Documents";
  fs::path game = documents / "The Question";
  fs::path root = game / "base";
};

TEST_F(FileFilterTest, FirstStartMovesTheTopLevelAndExtracts) {
  test::writeFile(game / "readme.txt", "readme");
  test::writeFile(game / ".hidden", "hidden");
  test::writeFile(game / "game/script.rpy", "label start:");
  test::writeFile(game / "save/1-1-LT1.save", "old save");
  fs::create_directory_symlink(game / "game", game / "link");

  // No "unzip" lines below means both extractions succeeded without logging.
  std::string log = start();

  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(root / "readme.txt"), "readme");
  EXPECT_EQ(test::readFile(root / ".hidden"), "hidden");
  EXPECT_EQ(test::readFile(root / "game/script.rpy"), "label start:");
  // Because the move runs before the save step, the top-level "save" is carried into base like any
  // other item.
  EXPECT_EQ(test::readFile(root / "save/1-1-LT1.save"), "old save") << "moved, not imported";
  EXPECT_TRUE(fs::is_directory(root / "game/saves"));
  // So the save step finds no old folder and makes an empty one.
  EXPECT_TRUE(fs::is_empty(root / "game/saves"));
  EXPECT_EQ(test::readFile(root / "main.py"), "print('payload')");
  EXPECT_EQ(test::readFile(root / "lib/python3.11/site.pyc"), "site");
  EXPECT_EQ(test::readFile(root / "game/DejaVuSans.ttf"), "font data");
  // Only the engine root and the link are left at the top.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(game)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // Every item except the directory symlink is moved; the link stays beside the engine root.
  EXPECT_EQ(top, (std::vector<std::string>{"base", "link"}));
  EXPECT_TRUE(fs::is_symlink(game / "link"));
}

TEST_F(FileFilterTest, LaterStartMovesNothingAndExtractsAgain) {
  test::writeFile(game / "game/script.rpy", "label start:");
  start();
  test::writeFile(game / "new.txt", "put at the top later");
  test::writeFile(root / "main.py", "replaced by the game");
  test::writeFile(root / "mine.txt", "not in the payload");

  std::string log = start();

  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  // With base already present, items added at the top later are not moved.
  EXPECT_EQ(test::readFile(game / "new.txt"), "put at the top later");
  EXPECT_FALSE(fs::exists(root / "new.txt"));
  // Each start extracts again, overwriting files the payload holds.
  EXPECT_EQ(test::readFile(root / "main.py"), "print('payload')");
  // Files the payload does not name are left in place.
  EXPECT_EQ(test::readFile(root / "mine.txt"), "not in the payload");
}

// What a start found in place is kept among the application's caches, not in
// the game folder, and stands for one payload: after an update, the record of
// the payload before, even one that names a file changed since as it is now,
// is not believed, and the file is restored.
TEST_F(FileFilterTest, TheRecordOfFilesInPlaceStaysOutOfTheGameFolder) {
  test::writeFile(game / "game/script.rpy", "label start:");
  start();
  // More than a second passes between the starts, so times at one-second resolution differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  start();
  std::vector<fs::path> records;
  for (const auto& e : fs::directory_iterator(home / "app/Library/Caches")) records.push_back(e.path());
  // The second start replaces the record rather than adding one beside it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].filename().string().starts_with("payload-")) << records[0];
  std::string text = test::readFile(records[0]);
  // Each file in the record sits on a line ending in its name.
  EXPECT_NE(text.find(" main.py\n"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(game))
    EXPECT_EQ(e.path().string().find("record"), std::string::npos) << e.path();

  // Other bytes under the entry's mode and time: only the file's identity tells.
  test::writeFile(root / "main.py", "print('PAYLOAD')");
  fs::permissions(root / "main.py", static_cast<fs::perms>(0644));
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "main.py").c_str(), times, 0), 0);
  // Writing the payload archive again counts as an update.
  test::writeZip(bundle.resources() / "libfile823.obj", kPayload);
  // The record's second line holds its key, and the forged record below is saved under that same
  // old key.
  const std::size_t key_at = text.find('\n') + 1;
  struct stat st {};
  ASSERT_EQ(::lstat((root / "main.py").c_str(), &st), 0);
  host::zip::ExtractionRecord before_update;
  // This record names main.py with its identity as it is now, yet the update still makes the start
  // restore the file.
  before_update.add("main.py", host::zip::FileIdentity::of(st), INT64_MAX);
  ASSERT_TRUE(before_update.save(records[0].string(), text.substr(key_at, text.find('\n', key_at) - key_at)));

  std::string log = start();
  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(root / "main.py"), "print('payload')");
}

// Runs one case for each kind of item already named base: a file, a folder or a directory symlink.
class FileFilterBase : public FileFilterTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FileFilterBase, AnItemNamedBaseMeansPrepared) {
  test::writeFile(game / "other.txt", "stays");
  fs::path target = home / "elsewhere";
  if (GetParam() == "file") test::writeFile(root, "a file named base");
  if (GetParam() == "folder") fs::create_directories(root);
  if (GetParam() == "link") {
    fs::create_directories(target);
    // Here base is a link to a folder outside the game folder.
    fs::create_directory_symlink(target, root);
  }

  std::string log = start();

  EXPECT_EQ(test::readFile(game / "other.txt"), "stays");
  if (GetParam() == "file") {
    EXPECT_EQ(test::readFile(root), "a file named base");
    // Nothing can be written below a file: both extractions report it.
    auto lines = test::linesFrom(log, "unzip");
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0], "unzipRenpy - Error Domain=NSPOSIXErrorDomain Code=20 \"Not a directory\"");
    EXPECT_EQ(lines[1], "unzipFont - Error Domain=NSPOSIXErrorDomain Code=20 \"Not a directory\"");
  } else {
    EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
    // Any existing base counts as prepared, so nothing is moved into it.
    EXPECT_FALSE(fs::exists(root / "other.txt"));
    EXPECT_EQ(test::readFile(root / "main.py"), "print('payload')");
    EXPECT_TRUE(fs::is_directory(root / "game/saves"));
    if (GetParam() == "link") {
      // The extraction follows the link and writes into the folder it points to.
      EXPECT_EQ(test::readFile(target / "main.py"), "print('payload')");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileFilterBase, ::testing::Values("file", "folder", "link"));

TEST_F(FileFilterTest, MissingGameFolderIsCreatedWithTheEngineRoot) {
  fs::remove_all(game);
  std::string log = start();
  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  std::vector<std::string> items;
  // Lists the whole tree under base, relative to it, to show that exactly the payload, the font
  // and the save folder were made.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    items.push_back(fs::relative(it->path(), root).string());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"game", "game/DejaVuSans.ttf", "game/saves", "lib", "lib/python3.11",
                                             "lib/python3.11/site.pyc", "main.py", "renpy", "renpy/__init__.pyc"}));
}

class FileFilterBadPayload : public FileFilterTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FileFilterBadPayload, IsLoggedOnceAndTheFontStepStillRuns) {
  fs::path payload = bundle.resources() / "libfile823.obj";
  if (GetParam() == "missing") fs::remove(payload);
  if (GetParam() == "damaged") test::writeFile(payload, std::string(2048, 'x'));
  // Drops the archive's last 30 bytes, where a zip keeps its end-of-central-directory record.
  if (GetParam() == "truncated") test::truncateFile(payload, fs::file_size(payload) - 30);

  std::string log = start();

  // Every kind of bad payload gives the same single open failure.
  EXPECT_EQ(test::linesFrom(log, "unzip"),
            std::vector<std::string>{
                "unzipRenpy - Error Domain=ZipExtractorErrorDomain Code=-1 \"failed to open zip file\""});
  // The font step runs even after the payload step fails.
  EXPECT_EQ(test::readFile(root / "game/DejaVuSans.ttf"), "font data");
  EXPECT_TRUE(fs::is_directory(root / "game/saves"));
}

INSTANTIATE_TEST_SUITE_P(Payload, FileFilterBadPayload, ::testing::Values("missing", "damaged", "truncated"));

TEST_F(FileFilterTest, PayloadThatBringsTheFontKeepsTheFontArchiveShut) {
  auto entries = kPayload;
  entries.push_back({"game/DejaVuSans.ttf", "payload's font"});
  test::writeZip(bundle.resources() / "libfile823.obj", entries);
  fs::remove(bundle.resources() / "font.obj");  // opening it would be logged
  std::string log = start();
  // The font comes from the payload, and the font archive is never opened.
  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(root / "game/DejaVuSans.ttf"), "payload's font");
}

TEST_F(FileFilterTest, FailedFontIsLoggedAloneAndTriedAgainNextStart) {
  fs::remove(bundle.resources() / "font.obj");
  std::string log = start();
  EXPECT_EQ(
      test::linesFrom(log, "unzip"),
      std::vector<std::string>{"unzipFont - Error Domain=ZipExtractorErrorDomain Code=-1 \"failed to open zip file\""});
  // A failed font extraction leaves no partial file.
  EXPECT_FALSE(fs::exists(root / "game/DejaVuSans.ttf"));

  test::writeZip(bundle.resources() / "font.obj", {{"DejaVuSans.ttf", "font data"}});
  log = start();
  EXPECT_EQ(test::linesFrom(log, "unzip"), std::vector<std::string>{});
  // The next start tries the font again and succeeds.
  EXPECT_EQ(test::readFile(root / "game/DejaVuSans.ttf"), "font data");
}

TEST_F(FileFilterTest, OldSaveFolderReplacesTheSaveFolder) {
  start();
  test::writeFile(game / "save/1.save", "one, newer");
  test::writeFile(game / "save/2.save", "two");
  test::writeFile(root / "game/saves/1.save", "one, older");
  test::writeFile(root / "game/saves/3.save", "three");

  start();

  // The old save folder is removed once it has replaced the new one.
  EXPECT_FALSE(fs::exists(game / "save"));
  std::vector<std::string> saves;
  for (const auto& e : fs::directory_iterator(root / "game/saves")) saves.push_back(e.path().filename().string());
  std::sort(saves.begin(), saves.end());
  // The saves in place are dropped, 3.save included, not merged with the old folder.
  EXPECT_EQ(saves, (std::vector<std::string>{"1.save", "2.save"}));
  // When both folders hold a file, the old save folder's copy wins.
  EXPECT_EQ(test::readFile(root / "game/saves/1.save"), "one, newer");
  EXPECT_EQ(test::readFile(root / "game/saves/2.save"), "two");
}

TEST_F(FileFilterTest, OldSaveFolderStaysWhenItsCopyFails) {
  // The game folder on a file system too small for a second copy of the saves.
  fs::create_directories(game);
  // Mounting needs privileges, so without them the case is skipped.
  if (::mount("tmpfs", game.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    fs::path p;
    // The detached unmount runs when the case leaves its scope, even when an expectation fails.
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{game};
  start();
  // 700 KiB fits once in the 1 MiB file system but not twice, so copying it must fail.
  std::string big(700 * 1024, 's');
  test::writeFile(game / "save/big.save", big);
  test::writeFile(root / "game/saves/old.save", "old");

  start();

  EXPECT_EQ(test::readFile(game / "save/big.save"), big) << "the old save folder is kept for the next start";
  EXPECT_TRUE(fs::is_directory(root / "game/saves"));
  EXPECT_FALSE(fs::exists(root / "game/saves/big.save")) << "no half copy";
  EXPECT_EQ(test::readFile(root / "game/saves/old.save"), "old") << "the saves in place stay";
}

TEST_F(FileFilterTest, SaveFolderIsMadeWhenNeitherExists) {
  fs::create_directories(root);
  // Only the save step runs, with base present and no old save folder.
  FileFilter::newSavePatj(host::NSString::make(game.string()));
  EXPECT_TRUE(fs::is_directory(root / "game/saves"));
  EXPECT_TRUE(fs::is_empty(root / "game/saves"));
}

TEST_F(FileFilterTest, ReachableByNameThroughTheRuntime) {
  host::Class* cls = host::lookUpClass("FileFilter");
  ASSERT_NE(cls, nullptr);
  fs::create_directories(root);
  // Each class operation is sent by its selector, with the path as an object argument.
  host::send(cls, "newSavePatj:", {host::id(host::NSString::make(game.string()))});
  EXPECT_TRUE(fs::is_directory(root / "game/saves"));
  host::send(cls, "unzipRenpyFile:", {host::id(host::NSString::make(root.string()))});
  EXPECT_EQ(test::readFile(root / "main.py"), "print('payload')");
}

TEST_F(FileFilterTest, PathsThatWouldActElsewhereAreLeftAlone) {
  test::writeFile(documents / "keep.txt", "a file of Documents");
  const std::string resources = bundle.resources().string();
  struct Case {
    std::string path;
    const char* logged;  // the start of the rejection's log line; none for the silent ones
  } cases[] = {
      {"", nullptr},
      {"relative/game", nullptr},
      {"/tmp/../etc", nullptr},
      {"/not/under/the/application/folders", "FileFilter - ignored a path outside the application's folders"},
      // A standard folder itself would have every game in it moved into one engine root.
      {documents.string(), "FileFilter - ignored a path that is no folder beneath a standard folder"},
      {documents.string() + "/", "FileFilter - ignored a path that is no folder beneath a standard folder"},
      {documents.string() + "/.", "FileFilter - ignored a path that is no folder beneath a standard folder"},
      {documents.string() + "2/game", "FileFilter - ignored a path that is no folder beneath a standard folder"},
      // The resource folder would lose the archives that every start extracts.
      {resources, "FileFilter - ignored a path in the application's resources"},
      {resources + "/game", "FileFilter - ignored a path in the application's resources"},
  };
  // Both operations are tried on each path, and any rejection line is checked in the log they
  // wrote.
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    FileFilter::rebaseRenpyFile(host::NSString::make(c.path));
    FileFilter::newSavePatj(host::NSString::make(c.path));
    std::string log = ::testing::internal::GetCapturedStderr();
    if (c.logged)
      EXPECT_NE(log.find(std::string(c.logged) + ": " + c.path), std::string::npos) << c.path << "\n" << log;
    else
      EXPECT_EQ(log.find("FileFilter - ignored"), std::string::npos) << c.path << "\n" << log;
  }
  // A null path is refused as well; the checks below show nothing was moved or created.
  FileFilter::rebaseRenpyFile(nullptr);
  EXPECT_EQ(test::readFile(documents / "keep.txt"), "a file of Documents");
  EXPECT_FALSE(fs::exists(documents / "base"));
  EXPECT_FALSE(fs::exists(documents / "relative"));
  EXPECT_FALSE(fs::exists(documents / "not"));
  EXPECT_FALSE(fs::exists(home / "app/Documents2"));
  EXPECT_TRUE(fs::is_regular_file(bundle.resources() / "libfile823.obj"));
  EXPECT_TRUE(fs::is_regular_file(bundle.resources() / "font.obj"));
  EXPECT_FALSE(fs::exists(bundle.resources() / "base"));
  EXPECT_FALSE(fs::exists(bundle.resources() / "game"));
}

}  // namespace
