// The game folder's preparation when a start is killed in the middle, when
// several processes start one game at once, and when an import replaces saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/file_filter.h"
#include "tests/launcher/file_filter/interposed_calls.h"
#include "tests/support/archives.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_bundle.h"

namespace fs = std::filesystem;

namespace {

// Relative path to content, of every regular file below folder.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), folder).string()] = test::readFile(e.path());
  return out;
}

// The files of want that have is missing, or holds with other content.
std::vector<std::string> missingFrom(const std::map<std::string, std::string>& have,
                                     const std::map<std::string, std::string>& want) {
  std::vector<std::string> out;
  for (const auto& [name, content] : want) {
    auto found = have.find(name);
    if (found == have.end() || found->second != content) out.push_back(name);
  }
  return out;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Preparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("RENHOST_HOME", (home / "app").c_str(), 1);
    ::setenv("HOME", (home / "user").c_str(), 1);
    bundle.clear();
    test::writeZip(bundle.resources() / "libfile823.obj", {{"main.py", "print('payload')"}});
    test::writeZip(bundle.resources() / "font.obj", {{"DejaVuSans.ttf", "font data"}});
    fs::create_directories(documents);
  }
  void TearDown() override {
    test::killBeforeRename(-1);
    test::failRenamesInto("", 0);
    test::failFlockWith(0);
  }

  // A game as it comes: regular files and folders at its top, and a link that
  // stays there.
  std::map<std::string, std::string> makeGame(int extra_files = 0) {
    std::map<std::string, std::string> files = {
        {"android-icon_background.png", "background"},
        {"icon.ico", "icon"},
        {".hidden", "hidden"},
        {"project.json", "{}"},
        {"game/script.rpy", "label start:\n    return\n"},
        {"game/images/bg.png", "picture"},
        {"save/1-1-LT1.save", "brought along"},
        {"tl/none/common.rpy", "translate"},
    };
    for (int i = 0; i < extra_files; ++i)
      files["file" + std::to_string(i) + ".png"] = std::string(100 + i, static_cast<char>('a' + i % 26));
    fs::remove_all(game);
    for (const auto& [name, content] : files) test::writeFile(game / name, content);
    fs::create_directory_symlink(game / "game", game / "link");
    return files;
  }

  std::string start() {
    ::testing::internal::CaptureStderr();
    FileFilter::rebaseRenpyFile(host::NSString::make(game.string()));
    FileFilter::newSavePatj(host::NSString::make(game.string()));
    return ::testing::internal::GetCapturedStderr();
  }

  // What the boot needs: every file of the game at its place in the engine
  // root, the payload and save folder there too, and nothing but the engine
  // root and the link left at the top.
  void expectPrepared(const std::map<std::string, std::string>& game_files, const std::string& what) {
    auto in_root = filesBelow(root);
    EXPECT_EQ(missingFrom(in_root, game_files), std::vector<std::string>{}) << what;
    EXPECT_EQ(in_root["main.py"], "print('payload')") << what;
    EXPECT_EQ(in_root["game/DejaVuSans.ttf"], "font data") << what;
    EXPECT_TRUE(fs::is_directory(root / "game/saves")) << what;
    EXPECT_EQ(namesIn(game), (std::vector<std::string>{"base", "link"})) << what;
    EXPECT_TRUE(fs::is_symlink(game / "link")) << what;
  }

  test::TempDir home;
  test::TestBundle& bundle = test::TestBundle::get();
  fs::path documents = home / "app/Documents";
  fs::path game = documents / "The Question";
  fs::path root = game / "base";
};

// A first start killed before any of its renames, after each, or not at all:
// the start that follows leaves the folder as one start would have.
TEST_F(Preparation, AStartKilledAtAnyMoveIsFinishedByTheNext) {
  int kill_points = 0;
  for (int count = 0;; ++count) {
    ASSERT_LT(count, 100) << "the first start never ends";
    auto files = makeGame();
    auto child = test::runInFork(
        [&] {
          test::killBeforeRename(count);
          FileFilter::rebaseRenpyFile(host::NSString::make(game.string()));
          return std::string("ended");
        },
        true);
    const bool killed = child.out != "ended";
    start();
    expectPrepared(files, killed ? "killed after " + std::to_string(count) + " renames" : "not killed");
    if (!killed) break;
    ++kill_points;
  }
  // Four files and three folders: each move is a kill point.
  EXPECT_GE(kill_points, 7);
}

// What the earlier preparation left when it was killed between its moves: an
// engine root without the game's "game", the rest beside it; after later
// starts, a "game" in the root with only the font, the saves and the engine's
// cache. A root that has the game's "game" is prepared, and what is put beside
// it stays.
TEST_F(Preparation, ARootLeftWithoutItsGameFolderIsFinished) {
  const std::vector<std::string> all_files = {"android-icon_background.png", "icon.ico", ".hidden", "project.json"};
  std::vector<std::string> files_and_two_folders = all_files;
  files_and_two_folders.insert(files_and_two_folders.end(), {"save", "tl"});
  struct Case {
    std::vector<std::string> moved;  // top-level items already in base
    bool started_since;              // later starts made base/game
  } cases[] = {
      {{}, false},
      {{"android-icon_background.png"}, false},
      {all_files, false},
      {files_and_two_folders, false},
      {{"android-icon_background.png"}, true},
      {files_and_two_folders, true},
  };
  for (const Case& c : cases) {
    auto files = makeGame();
    fs::create_directories(root);
    for (const auto& name : c.moved) fs::rename(game / name, root / name);
    if (c.started_since) {
      test::writeFile(root / "game/DejaVuSans.ttf", "font data");
      test::writeFile(root / "game/saves/persistent", "made by the starts since");
      test::writeFile(root / "game/cache/bytecode-311.rpyb", "of no game");
      files["game/saves/persistent"] = "made by the starts since";
    }
    start();
    expectPrepared(files, std::to_string(c.moved.size()) + " items moved before the kill" +
                              (c.started_since ? ", started since" : ""));
  }

  // The game brings a save folder of its own: the one the starts made is kept aside.
  auto files = makeGame();
  test::writeFile(game / "game/saves/shipped.save", "shipped");
  test::writeFile(root / "game/saves/persistent", "made by the starts since");
  std::string log = start();
  EXPECT_EQ(test::readFile(root / "game/saves/shipped.save"), "shipped");
  EXPECT_EQ(test::readFile(root / "game/script.rpy"), files["game/script.rpy"]);
  std::vector<std::string> kept;
  for (const auto& name : namesIn(game))
    if (name.starts_with("saves-replaced-")) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(namesIn(game));
  EXPECT_EQ(test::readFile(game / kept[0] / "persistent"), "made by the starts since");
  EXPECT_EQ(test::linesFrom(log, "rebaseRenpyFile - ").size(), 1u) << log;

  makeGame();
  start();
  test::writeFile(game / "game/added.rpy", "put beside the prepared root");
  test::writeFile(game / "extra/notes.txt", "also");
  start();
  EXPECT_EQ(test::readFile(game / "game/added.rpy"), "put beside the prepared root");
  EXPECT_EQ(test::readFile(game / "extra/notes.txt"), "also");
  EXPECT_FALSE(fs::exists(root / "game/added.rpy"));
  EXPECT_FALSE(fs::exists(root / "extra"));
}

// Several processes start one fresh game at once, many times over: none of
// them loses a file that another has moved.
TEST_F(Preparation, ConcurrentFirstStartsKeepEveryFile) {
  constexpr int kRounds = 48;
  constexpr int kProcesses = 8;
  int lossy_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto files = makeGame(100);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      std::fflush(nullptr);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        // Every child waits here until the parent opens the gate for all at once.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        FileFilter::rebaseRenpyFile(host::NSString::make(game.string()));
        FileFilter::newSavePatj(host::NSString::make(game.string()));
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    auto lost = missingFrom(filesBelow(root), files);
    EXPECT_EQ(lost, std::vector<std::string>{}) << "round " << round;
    EXPECT_EQ(namesIn(game), (std::vector<std::string>{"base", "link"})) << "round " << round;
    lossy_rounds += !lost.empty();
  }
  EXPECT_EQ(lossy_rounds, 0) << "of " << kRounds << " rounds";
}

// On a file system that refuses locks the start goes on, and says so.
TEST_F(Preparation, WithoutALockTheStartGoesOnAndLogsIt) {
  auto files = makeGame();
  test::failFlockWith(ENOLCK);
  std::string log = start();
  expectPrepared(files, "no lock");
  auto lines = test::linesFrom(log, "FileFilter - preparing without a lock");
  ASSERT_EQ(lines.size(), 2u) << log;  // one for the moves, one for the import
  EXPECT_NE(lines[0].find(game.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::strerror(ENOLCK)), std::string::npos) << lines[0];
}

// An old save folder replaces the save folder; what was in the save folder is
// kept beside the engine root, and the log says where.
TEST_F(Preparation, AnImportKeepsTheSavesItReplaces) {
  makeGame();
  start();
  fs::path saves = root / "game/saves";
  test::writeFile(saves / "1-1-LT1.save", "first, played here");
  test::writeFile(saves / "persistent", "persistent data");
  test::writeFile(game / "save/2-1-LT1.save", "imported");

  std::string log = start();

  EXPECT_FALSE(fs::exists(game / "save"));
  EXPECT_EQ(filesBelow(saves), (std::map<std::string, std::string>{{"2-1-LT1.save", "imported"}}));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().filename().string().starts_with("saves-replaced-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(namesIn(game));
  EXPECT_EQ(kept[0].filename().string().size(), std::string("saves-replaced-YYYYMMDD-HHMMSS").size()) << kept[0];
  EXPECT_EQ(filesBelow(kept[0]), (std::map<std::string, std::string>{{"1-1-LT1.save", "first, played here"},
                                                                     {"persistent", "persistent data"}}));
  auto lines = test::linesFrom(log, "newSavePatj - ");
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_NE(lines[0].find(saves.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kept[0].string()), std::string::npos) << lines[0];

  // A second import, within the same second or not, keeps its own folder.
  test::writeFile(game / "save/3-1-LT1.save", "imported later");
  log = start();
  EXPECT_EQ(filesBelow(saves), (std::map<std::string, std::string>{{"3-1-LT1.save", "imported later"}}));
  std::map<std::string, std::map<std::string, std::string>> all_kept;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().filename().string().starts_with("saves-replaced-")) all_kept[e.path().string()] = filesBelow(e.path());
  ASSERT_EQ(all_kept.size(), 2u) << ::testing::PrintToString(namesIn(game));
  EXPECT_EQ(all_kept.erase(kept[0].string()), 1u);
  EXPECT_EQ(all_kept.begin()->second, (std::map<std::string, std::string>{{"2-1-LT1.save", "imported"}}));
}

// Nothing to keep: an empty or missing save folder leaves no kept folder.
TEST_F(Preparation, AnImportOverNoSavesKeepsNothing) {
  for (bool make_empty : {true, false}) {
    makeGame();
    start();
    fs::remove_all(root / "game/saves");
    if (make_empty) fs::create_directories(root / "game/saves");
    test::writeFile(game / "save/1-1-LT1.save", "imported");
    std::string log = start();
    EXPECT_EQ(filesBelow(root / "game/saves"), (std::map<std::string, std::string>{{"1-1-LT1.save", "imported"}}));
    EXPECT_EQ(namesIn(game), (std::vector<std::string>{"base", "link"})) << make_empty;
    EXPECT_EQ(test::linesFrom(log, "newSavePatj - "), std::vector<std::string>{}) << make_empty;
  }
}

// When the saves cannot be kept the import waits for a later start: the save
// folder and the old save folder stay as they were.
TEST_F(Preparation, AnImportThatCannotKeepTheSavesWaits) {
  makeGame();
  start();
  fs::path saves = root / "game/saves";
  test::writeFile(saves / "1-1-LT1.save", "played here");
  test::writeFile(game / "save/2-1-LT1.save", "imported");
  test::failRenamesInto((game / "saves-replaced-").string(), EACCES);

  start();

  EXPECT_EQ(filesBelow(saves), (std::map<std::string, std::string>{{"1-1-LT1.save", "played here"}}));
  EXPECT_EQ(filesBelow(game / "save"), (std::map<std::string, std::string>{{"2-1-LT1.save", "imported"}}));

  test::failRenamesInto("", 0);
  start();
  EXPECT_EQ(filesBelow(saves), (std::map<std::string, std::string>{{"2-1-LT1.save", "imported"}}));
  EXPECT_FALSE(fs::exists(game / "save"));
}

}  // namespace
