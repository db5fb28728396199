// The real engine payload, as the build makes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/zip/zip_extractor.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPayload = fs::path(RENHOST_APP_DIR) / "Resources/libfile823.obj";

// The game's own script beside the payload's main script: it takes the payload's
// finder for dotted built-in names without starting the engine, then imports the
// engine and checks the interpreter compatibility fix.
const char* kProbe = R"(import os, runpy, sys
base = os.path.dirname(os.path.realpath(sys.argv[0]))
runpy.run_path(os.path.join(base, "main.py"), run_name="payload_main")
sys.path.insert(0, base)
out = []
import json, ssl
out.append("json " + os.path.relpath(json.__file__, base))
out.append("_ssl " + os.path.relpath(sys.modules["_ssl"].__file__, base))
import renpy
out.append("renpy " + os.path.relpath(renpy.__file__, base))
renpy.import_all()
import renpy.display.render, renpy.styledata.styleclass, pygame_sdl2.display
for m in (renpy.display.render, renpy.styledata.styleclass, pygame_sdl2.display):
    out.append(m.__name__ + " " + str(m.__spec__.origin))
import renpy.parsersupport
out.append("renpy.parsersupport " + os.path.relpath(renpy.parsersupport.__file__, base))
import ast
tree = ast.parse("x = 1\n")
node = tree.body[0].value
node.lineno, node.end_lineno = 403, 1
renpy.python.fix_missing_locations(tree, 1, 0)
compile(tree, "probe", "exec")
out.append("end_lineno %d" % node.end_lineno)
with open(os.environ["PROBE_OUT"], "w") as f:
    f.write("\n".join(out) + "\n")
)";

TEST(Payload, ExtractedIntoAFreshEngineRootItBootsTheEngine) {
  ASSERT_TRUE(fs::exists(kPayload)) << "the payload target builds " << kPayload;
  test::TempDir dir;
  fs::path root = dir / "home/Documents/game/base";
  host::NSErrorRef error;
  ASSERT_TRUE(host::zip::extractArchive(kPayload.string(), root.string(), error))
      << (error ? error->description() : "read failure");
  for (const char* f : {"lib/python3.11/site.pyc", "main.py", "renpy.py", "renpy/common/00start.rpy"})
    EXPECT_TRUE(fs::exists(root / f)) << f;
  { std::ofstream(root / "base.py") << kProbe; }
  fs::path out = dir / "probe.txt";
  fs::create_directories(dir / "user");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("RENHOST_BUNDLE", RENHOST_APP_DIR, 1);
    ::setenv("RENHOST_HOME", (dir / "home").c_str(), 1);
    ::setenv("HOME", (dir / "user").c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("PROBE_OUT", out.c_str(), 1);
    ::execl(PAYLOAD_BOOT_CHILD, PAYLOAD_BOOT_CHILD, root.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string probe;
  {
    std::ifstream in(out);
    probe.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(probe,
            "json lib/python3.11/json/__init__.pyc\n"
            "_ssl lib/python3.11/_ssl.cpython-311-x86_64-linux-gnu.so\n"
            "renpy renpy/__init__.pyc\n"
            "renpy.display.render built-in\n"
            "renpy.styledata.styleclass built-in\n"
            "pygame_sdl2.display built-in\n"
            "renpy.parsersupport renpy/parsersupport.cpython-311-x86_64-linux-gnu.so\n"
            "end_lineno 403\n");
}

// The payload's main script hands the engine its arguments; in the engine's
// phone mode, the game's own save folder comes first, so that a --savedir the
// user gives still wins.
struct MainScriptCase {
  const char* title;
  const char* platform;  // null: absent, so the boot gives its phone default
  std::vector<std::string> args;
  bool own_save_folder;
};

class MainScript : public testing::TestWithParam<MainScriptCase> {};

TEST_P(MainScript, GivesThePhoneEngineTheGamesOwnSaveFolder) {
  const MainScriptCase& c = GetParam();
  test::TempDir dir;
  fs::path root = dir / "home/Documents/game/base";
  host::NSErrorRef error;
  ASSERT_TRUE(host::zip::extractArchive(kPayload.string(), root.string(), error))
      << (error ? error->description() : "read failure");
  // The engine's main script, standing in: it reports the arguments it got.
  test::writeFile(root / "renpy.py",
                  "import os, sys\n"
                  "with open(os.environ['PROBE_OUT'], 'w') as f:\n"
                  "    f.write('\\n'.join(sys.argv[1:]))\n");
  fs::remove(root / "base.py");
  fs::path out = dir / "argv.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (c.platform)
      ::setenv("RENPY_PLATFORM", c.platform, 1);
    else
      ::unsetenv("RENPY_PLATFORM");
    ::setenv("PROBE_OUT", out.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(PAYLOAD_BOOT_CHILD), const_cast<char*>(root.c_str())};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PAYLOAD_BOOT_CHILD, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> want;
  if (c.own_save_folder) want = {"--savedir", (root / "game/saves").string()};
  want.insert(want.end(), c.args.begin(), c.args.end());
  std::string expected;
  for (std::size_t i = 0; i < want.size(); ++i) expected += (i ? "\n" : "") + want[i];
  EXPECT_EQ(test::readFile(out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, MainScript,
    testing::Values(MainScriptCase{"PhoneByDefault", nullptr, {"quit"}, true},
                    MainScriptCase{"PhoneGiven", "ios-arm64", {}, true},
                    MainScriptCase{"UsersSaveFolderComesLater", "ios-arm64", {"--savedir", "/elsewhere"}, true},
                    MainScriptCase{"Desktop", "linux-x86_64", {"quit"}, false},
                    MainScriptCase{"EmptyIsNoPhone", "", {"quit"}, false}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

// A game of a few statements, for the engine's own scripts to run beside.
const char* kGameScript = R"(label start:
    "The first line."
    menu:
        "Once more?":
            jump start
        "No.":
            pass
    "The last line."
    return
)";

// An engine root extracted from the payload, holding the game's script.
fs::path engineRootWithGame(const test::TempDir& dir) {
  fs::path root = dir / "home/Documents/game/base";
  host::NSErrorRef error;
  EXPECT_TRUE(host::zip::extractArchive(kPayload.string(), root.string(), error))
      << (error ? error->description() : "read failure");
  test::writeFile(root / "game/script.rpy", kGameScript);
  fs::create_directories(dir / "user");
  return root;
}

// A start of the payload's engine with "quit", which loads every script and
// ends; in the engine's desktop mode, which needs none of the application's
// platform classes. Without the file override, root too is held to the
// folders' modes.
test::ChildResult startAndQuit(const test::TempDir& dir, const fs::path& root, bool file_override = true) {
  std::vector<std::string> argv;
  if (!file_override && ::geteuid() == 0) argv = {"/usr/bin/setpriv", "--bounding-set", "-dac_override"};
  for (const std::string& a : {std::string(PAYLOAD_BOOT_CHILD), root.string(), root.string(), std::string("quit")})
    argv.push_back(a);
  test::ChildOptions options;
  options.env = {"PATH=/usr/bin:/bin",
                 "HOME=" + (dir / "user").string(),
                 "RENHOST_BUNDLE=" RENHOST_APP_DIR,
                 "RENHOST_HOME=" + (dir / "home").string(),
                 "RENPY_PLATFORM=linux-x86_64",
                 "SDL_AUDIODRIVER=dummy",
                 "SDL_VIDEODRIVER=dummy"};
  options.timeout = std::chrono::seconds(600);  // a busy machine's start, with room
  return test::runChild(argv.front(), argv, options);
}

ino_t inodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> temporaryFiles(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".tmp") found.push_back(fs::relative(entry.path(), root).string());
  return found;
}

// The game's script and one of the engine's own.
const char* const kCompiled[] = {"game/script.rpyc", "renpy/common/00start.rpyc"};

TEST(PayloadEngine, WritesEachCompiledScriptBesideItsSourceForTheNextStartToLoad) {
  test::TempDir dir;
  const fs::path root = engineRootWithGame(dir);
  test::ChildResult first = startAndQuit(dir, root);
  ASSERT_TRUE(first.exited && first.status == 0) << test::describe(first);
  std::map<std::string, std::pair<ino_t, std::string>> written;
  for (const char* f : kCompiled) {
    ASSERT_TRUE(fs::exists(root / f)) << f << " was not written";
    const std::string data = test::readFile(root / f);
    EXPECT_EQ(data.substr(0, 10), "RENPY RPC2") << f;
    written[f] = {inodeOf(root / f), data};
  }
  EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});

  // The next start takes the compiled scripts as they are: one it found out
  // of date or unreadable, it would compile again and put anew in its place.
  test::ChildResult second = startAndQuit(dir, root);
  ASSERT_TRUE(second.exited && second.status == 0) << test::describe(second);
  for (const char* f : kCompiled) {
    EXPECT_EQ(inodeOf(root / f), written[f].first) << f << " was written again";
    EXPECT_EQ(test::readFile(root / f), written[f].second) << f;
  }

  // A changed source is compiled again, and its compiled script replaced.
  test::writeFile(root / "game/script.rpy", std::string(kGameScript) + "\nlabel later:\n    return\n");
  test::ChildResult third = startAndQuit(dir, root);
  ASSERT_TRUE(third.exited && third.status == 0) << test::describe(third);
  EXPECT_NE(inodeOf(root / "game/script.rpyc"), written["game/script.rpyc"].first);
  EXPECT_NE(test::readFile(root / "game/script.rpyc"), written["game/script.rpyc"].second);
  EXPECT_EQ(inodeOf(root / "renpy/common/00start.rpyc"), written["renpy/common/00start.rpyc"].first);
  EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
}

TEST(PayloadEngine, AGameFolderThatCannotBeWrittenStartsAsBeforeWithoutCompiledScripts) {
  test::TempDir dir;
  const fs::path root = engineRootWithGame(dir);
  fs::permissions(root / "game", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  test::ChildResult run = startAndQuit(dir, root, false);
  fs::permissions(root / "game", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(run.exited && run.status == 0) << test::describe(run);
  EXPECT_FALSE(fs::exists(root / "game/script.rpyc"));
  EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{});
  // Nothing about it on the engine's output; its log file names the failure.
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find("rpyc"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Traceback"), std::string::npos) << *text;
  }
  EXPECT_NE(test::readFile(root / "log.txt").find("Could not write " + (root / "game/script.rpyc").string()),
            std::string::npos)
      << test::readFile(root / "log.txt");
  // The engine's own scripts, in the engine root that it can write, still are.
  EXPECT_TRUE(fs::exists(root / "renpy/common/00start.rpyc"));
}

}  // namespace
