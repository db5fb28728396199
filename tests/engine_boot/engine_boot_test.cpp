// Each boot runs in a child process of its own (the interpreter starts once per
// process), on a fixture engine root whose main script reports what it saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_boot/engine_boot.h"
#include "engine_boot/engine_module_table.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_root.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The interpreter's major.minor version as text, for example "3.12". It is the version handed to
// makeEngineRoot and the tail of the lib/python folder that the tests expect first on the search
// path.
const std::string kVersion = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);

// One boot's outcome: the child's exit record and its parsed report.
struct Boot {
  test::ChildResult child;
  std::optional<json> report;  // what the main script saw, when it ran
};

// True when the JSON array holds a string equal to item; used to show that a path is absent from
// sys.path.
bool contains(const json& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Every test gets a new TempDir, so roots, report files and the home folder never carry over from
// one test to the next.
class EngineBoot : public testing::Test {
 protected:
  // Resources is the default working directory of every boot and home is its HOME, so both are
  // created before any child starts.
  void SetUp() override {
    fs::create_directories(resources_);
    fs::create_directories(tmp_ / "home");
  }

  // Every root is made at the same place, Documents/game in the temp folder. Only the
  // standard-library layout varies.
  fs::path makeRoot(test::StdlibLayout layout = test::StdlibLayout::SitePyc) {
    return test::makeEngineRoot(game_, {layout, kVersion});
  }

  // Boots with argv as the engine's argument vector.
  Boot boot(const std::vector<std::string>& argv, std::vector<std::string> env = {}, fs::path cwd = {}) {
    // Any earlier report is deleted first, so a report found afterwards can only come from this
    // child. Tests rely on this to prove the main script never ran.
    fs::remove(tmp_ / "report.json");
    // BOOT_CHILD strips its own name, so the engine receives exactly argv. An empty argv gives the
    // engine no arguments at all.
    std::vector<std::string> childArgv = {BOOT_CHILD};
    childArgv.insert(childArgv.end(), argv.begin(), argv.end());
    // The fixed entries follow the caller's in the list. RENPY_PLATFORM is never set here, so the
    // caller alone decides it.
    env.push_back("HOME=" + (tmp_ / "home").string());
    env.push_back("RENHOST_HOME=" + (tmp_ / "renhost").string());
    env.push_back("RENHOST_BUNDLE=" RENHOST_APP_DIR);
    env.push_back("RENHOST_REPORT=" + (tmp_ / "report.json").string());
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("SDL_VIDEODRIVER=dummy");
    test::ChildOptions options;
    options.env = env;
    // An empty cwd means Resources; one test passes game_ instead, so that a bare name resolves
    // there.
    options.cwd = (cwd.empty() ? resources_ : cwd).string();
    Boot b;
    b.child = test::runChild(BOOT_CHILD, childArgv, options);
    // With no report file, report stays empty. A present file is parsed whole.
    if (fs::exists(tmp_ / "report.json")) b.report = json::parse(test::readFile(tmp_ / "report.json"));
    return b;
  }

  test::TempDir tmp_;
  fs::path game_ = tmp_ / "Documents" / "game";
  fs::path resources_ = tmp_ / "Resources";
};

// The reference boot: a SitePyc root holding main.py, started with only the root path.
TEST_F(EngineBoot, TheEngineRootRunsItsMainScriptInAnIsolatedInterpreter) {
  fs::path root = makeRoot();
  test::writeFile(root / "main.py", test::reportingMainScript());
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  ASSERT_TRUE(b.report) << test::describe(b.child);
  const json& r = *b.report;

  const std::string script = (root / "main.py").string();
  // The engine root is the program's name, followed by the script found in it;
  // only what follows the program's name reaches sys.argv.
  EXPECT_EQ(r["orig_argv"], json::array({root.string(), script}));
  EXPECT_EQ(r["argv"], json::array({script}));
  EXPECT_EQ(r["script"], script);
  // The executable is the root path itself, the program name the engine was given.
  EXPECT_EQ(r["executable"], root.string());
  // Exactly the two entries of the engine root lead the search path; neither the
  // script's folder nor a user site folder is added.
  const std::string lib = (root / ("lib/python" + kVersion)).string();
  // The zip name joins major and minor with no dot. For 3.12 that is python312.zip, next to the
  // lib/python3.12 folder.
  const std::string zip =
      (root / ("lib/python" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + ".zip")).string();
  ASSERT_GE(r["path"].size(), 2u);
  EXPECT_EQ(r["path"][0], lib);
  EXPECT_EQ(r["path"][1], zip);
  // The root itself does not appear, so the script's folder was not put on the path.
  EXPECT_FALSE(contains(r["path"], root.string()));
  // rfind(prefix, 0) == 0 is a starts-with test, so every entry must lie inside the root.
  for (const auto& p : r["path"]) EXPECT_EQ(p.get<std::string>().rfind(root.string(), 0), 0u) << p;
  EXPECT_EQ(r["prefix"], root.string());
  EXPECT_EQ(r["exec_prefix"], root.string());
  EXPECT_EQ(r["base_prefix"], root.string());
  EXPECT_EQ(r["isolated"], 1);
  EXPECT_EQ(r["ignore_environment"], 1);
  EXPECT_EQ(r["no_user_site"], 1);
  // UTF-8 mode is on while the site module still runs, as no_site 0 and the next check show.
  EXPECT_EQ(r["utf8_mode"], 1);
  EXPECT_EQ(r["no_site"], 0);
  EXPECT_TRUE(r["site_imported"]) << "the site module runs at start";
  EXPECT_TRUE(r["sigint_default"]) << "the interpreter installs its signal handlers";
  // The child's environment has no RENPY_PLATFORM here, so the boot supplies ios-arm64. The
  // platform cases cover the rest.
  EXPECT_EQ(r["renpy_platform"], "ios-arm64");
  // The working directory the child was started in is what the script sees; the boot does not
  // change it.
  EXPECT_EQ(r["cwd"], resources_.string());
}

TEST_F(EngineBoot, FurtherArgumentsFollowTheScriptPath) {
  fs::path root = makeRoot();
  test::writeFile(root / "main.py", test::reportingMainScript());
  // "two words" shows that an argument with a space stays one argv entry, after the script path.
  Boot b = boot({root.string(), "--warp", "two words"});
  ASSERT_TRUE(b.report) << test::describe(b.child);
  const std::string script = (root / "main.py").string();
  EXPECT_EQ((*b.report)["argv"], json::array({script, "--warp", "two words"}));
  EXPECT_EQ((*b.report)["orig_argv"], json::array({root.string(), script, "--warp", "two words"}));
}

// With both base.py and main.py present, the script named after the root's last component, base,
// is chosen.
TEST_F(EngineBoot, TheScriptNamedAfterTheEngineRootWinsOverMainPy) {
  fs::path root = makeRoot();
  test::writeFile(root / "base.py", test::reportingMainScript("checks['ran'] = 'base.py'"));
  test::writeFile(root / "main.py", test::reportingMainScript("checks['ran'] = 'main.py'"));
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.report) << test::describe(b.child);
  EXPECT_EQ((*b.report)["checks"]["ran"], "base.py");
  EXPECT_EQ((*b.report)["script"], (root / "base.py").string());
  EXPECT_EQ((*b.report)["argv"], json::array({(root / "base.py").string()}));
}

TEST_F(EngineBoot, AnArgvZeroWithoutSeparatorLooksUnderTheWorkingDirectory) {
  fs::path root = makeRoot();
  test::writeFile(root / "main.py", test::reportingMainScript());
  // argv[0] "base" has no separator, so the base directory is "." and the root is found under the
  // working directory game_, where the fixture lives.
  Boot b = boot({"base"}, {}, game_);
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  ASSERT_TRUE(b.report);
  // The base directory is "."; the interpreter makes the search path absolute.
  EXPECT_EQ((*b.report)["argv"], json::array({"./base/main.py"}));
  EXPECT_EQ((*b.report)["orig_argv"], json::array({"base", "./base/main.py"}));
  EXPECT_EQ((*b.report)["prefix"], "./base");
  EXPECT_EQ((*b.report)["exec_prefix"], "./base");
  ASSERT_GE((*b.report)["path"].size(), 2u);
  // Only the search path is made absolute against game_; prefix and exec_prefix keep "./base".
  EXPECT_EQ((*b.report)["path"][0], (game_ / "base" / ("lib/python" + kVersion)).string());
}

// With no script in the root, the boot hands on the bare "base.py". The interpreter opens it
// against the working directory, so a base.py placed in Resources runs.
TEST_F(EngineBoot, WithoutAnyMainScriptTheBareNameResolvesAgainstTheWorkingDirectory) {
  fs::path root = makeRoot();
  test::writeFile(resources_ / "base.py", test::reportingMainScript("checks['ran'] = 'resources'"));
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  ASSERT_TRUE(b.report);
  EXPECT_EQ((*b.report)["orig_argv"], json::array({root.string(), "base.py"}));
  EXPECT_EQ((*b.report)["checks"]["ran"], "resources");
  EXPECT_EQ((*b.report)["argv"], json::array({"base.py"}));
}

// No script is in the root or in Resources. The interpreter's status 2 for an unopenable script
// comes through, and its message names the path in Resources.
TEST_F(EngineBoot, AMainScriptThatOpensNowhereEndsWithStatusTwo) {
  fs::path root = makeRoot();
  Boot b = boot({root.string(), "--extra"});
  ASSERT_TRUE(b.child.exited) << test::describe(b.child);
  EXPECT_EQ(b.child.status, 2);
  EXPECT_NE(b.child.err.find("can't open file"), std::string::npos) << b.child.err;
  EXPECT_NE(b.child.err.find((resources_ / "base.py").string()), std::string::npos) << b.child.err;
}

// argv[0] as the interpreter gets it: the program's name unchanged, and the
// script named after its last component, which, not found in a root, the
// interpreter opens against the working directory and names in its message.
struct NameCase {
  // The suffix of the generated test name.
  const char* name;
  // The engine's argv[0], the only argument of the boot.
  const char* argv0;
  const char* shown;   // the program's name in the message
  const char* script;  // the script the boot hands on
};

class EngineBootNames : public EngineBoot, public testing::WithParamInterface<NameCase> {};

TEST_P(EngineBootNames, TheProgramIsArgvZeroAndTheScriptItsLastComponent) {
  const NameCase& c = GetParam();
  Boot b = boot({c.argv0});
  ASSERT_TRUE(b.child.exited) << test::describe(b.child);
  EXPECT_EQ(b.child.status, 2) << test::describe(b.child);
  // A relative script is expected under Resources, the working directory. An absolute one is
  // expected as it stands.
  std::string path = c.script[0] == '/' ? c.script : (resources_ / c.script).string();
  std::string quoted;  // as the interpreter's repr shows it
  // The message quotes the path as a Python repr, so each backslash shows doubled. For example,
  // \base.py appears as '\\base.py'.
  for (char ch : path) quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  // The expected line starts with the program name, e.g. "base: can't open file
  // '<tmp>/Resources/base.py': ".
  const std::string line = std::string(c.shown) + ": can't open file '" + quoted + "': ";
  EXPECT_NE(b.child.err.find(line), std::string::npos) << line << "\n" << b.child.err;
}

// Each script is argv0 after its last slash or backslash, plus ".py". A separator at the first
// byte does not split, so "/base" gives "/base.py" and "/" gives "/.py". "//" splits at its second
// byte and gives ".py", as does the trailing separator of "/games/q/".
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineBootNames,
    testing::Values(NameCase{"EngineRoot", "/home/u/Documents/game/base", "/home/u/Documents/game/base", "base.py"},
                    NameCase{"NoSeparator", "base", "base", "base.py"},
                    NameCase{"OnlyALeadingSlash", "/base", "/base", "/base.py"},
                    NameCase{"OnlyALeadingBackslash", "\\base", "\\base", "\\base.py"},
                    NameCase{"TrailingSeparator", "/games/q/", "/games/q/", ".py"},
                    NameCase{"TrailingBackslash", "games\\", "games\\", ".py"},
                    // An empty program name gives way to the interpreter's own.
                    NameCase{"Empty", "", "python3", ".py"}, NameCase{"SingleSlash", "/", "/", "/.py"},
                    NameCase{"TwoSlashes", "//", "//", ".py"},
                    NameCase{"Backslashes", "C:\\games\\q\\base", "C:\\games\\q\\base", "base.py"},
                    NameCase{"SlashNearerTheEnd", "/a\\b/c", "/a\\b/c", "c.py"},
                    NameCase{"BackslashNearerTheEnd", "/a/b\\c", "/a/b\\c", "c.py"},
                    NameCase{"RelativeRoot", "game/base", "game/base", "base.py"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The engine root itself is at fault: the boot finds nothing in it and the
// interpreter, on its own library, cannot open the script either.
struct BadRoot {
  // The suffix of the generated test name; "unreadable" is also checked by name in the test.
  const char* name;
  // Builds the faulty root at game/base.
  void (*make)(const fs::path& game);
};

class EngineBootBadRoot : public EngineBoot, public testing::WithParamInterface<BadRoot> {};

TEST_P(EngineBootBadRoot, GivesAMessageAndStatusTwo) {
  GetParam().make(game_);
  if (std::string(GetParam().name) == "unreadable" && geteuid() == 0)
    GTEST_SKIP() << "permission bits do not stop the superuser";
  // argv[0] is game/base in every case: absent, a plain file, or an unreadable folder.
  Boot b = boot({(game_ / "base").string()});
  ASSERT_TRUE(b.child.exited) << test::describe(b.child);
  EXPECT_EQ(b.child.status, 2) << test::describe(b.child);
  // The bare script name, resolved against the working directory: no script was
  // found in the root. And the interpreter started on its own library: a home in
  // that root would have stopped it before it looked for the script.
  EXPECT_NE(b.child.err.find("can't open file '" + (resources_ / "base.py").string() + "'"), std::string::npos)
      << b.child.err;
  EXPECT_EQ(b.child.err.find("failed to initialise"), std::string::npos) << b.child.err;
  // No report: even the unreadable root's own main.py never ran.
  EXPECT_FALSE(b.report);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, EngineBootBadRoot,
    testing::Values(BadRoot{"missing", [](const fs::path&) {}},
                    BadRoot{"file", [](const fs::path& game) { test::writeFile(game / "base", "not a folder"); }},
                    BadRoot{"unreadable",
                            [](const fs::path& game) {
                              // The unreadable root is complete, with a library and main.py; only
                              // the mode set below keeps the boot from using it.
                              test::makeEngineRoot(game, {test::StdlibLayout::SitePyc, kVersion});
                              test::writeFile(game / "base" / "main.py", test::reportingMainScript());
                              // Mode 0 removes every permission on base, search included, so
                              // nothing inside it can be opened.
                              chmod((game / "base").c_str(), 0);
                            }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Either mark of the standard library gives the same settings.
class EngineBootStdlib : public EngineBoot, public testing::WithParamInterface<test::StdlibLayout> {};

// SitePyc, Zip and Both must give the same first two path entries and the same prefixes.
TEST_P(EngineBootStdlib, EitherMarkGivesTheSameHomeAndSearchPath) {
  fs::path root = makeRoot(GetParam());
  test::writeFile(root / "main.py", test::reportingMainScript());
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  const std::string lib = (root / ("lib/python" + kVersion)).string();
  const std::string zip =
      (root / ("lib/python" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + ".zip")).string();
  ASSERT_TRUE(b.report);
  ASSERT_GE((*b.report)["path"].size(), 2u);
  EXPECT_EQ((*b.report)["path"][0], lib);
  EXPECT_EQ((*b.report)["path"][1], zip);
  EXPECT_EQ((*b.report)["prefix"], root.string());
  EXPECT_EQ((*b.report)["exec_prefix"], root.string());
}

INSTANTIATE_TEST_SUITE_P(Marks, EngineBootStdlib,
                         testing::Values(test::StdlibLayout::SitePyc, test::StdlibLayout::Zip,
                                         test::StdlibLayout::Both));

// With the None layout the root has no library mark. No path entry starts with the root, and
// neither prefix is the root.
TEST_F(EngineBoot, WithoutTheLibraryMarksTheInterpreterComputesItsOwnPaths) {
  fs::path root = makeRoot(test::StdlibLayout::None);
  test::writeFile(root / "main.py", test::reportingMainScript());
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  ASSERT_TRUE(b.report);
  for (const auto& p : (*b.report)["path"]) EXPECT_NE(p.get<std::string>().rfind(root.string(), 0), 0u) << p;
  EXPECT_NE((*b.report)["prefix"], root.string());
  EXPECT_NE((*b.report)["exec_prefix"], root.string());
}

// With the Broken layout, initialisation fails in init_fs_encoding. The boot prints its own
// message and exits with 1, not the interpreter's 2.
TEST_F(EngineBoot, AStandardLibraryThatCannotStartTheInterpreterIsReportedAndNeverRun) {
  fs::path root = makeRoot(test::StdlibLayout::Broken);
  test::writeFile(root / "main.py", test::reportingMainScript());
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited) << test::describe(b.child);
  EXPECT_EQ(b.child.status, 1);
  EXPECT_NE(b.child.err.find("engine boot: the interpreter failed to initialise: init_fs_encoding: "),
            std::string::npos)
      << b.child.err;
  EXPECT_FALSE(b.report) << "the main script must not run";
}

// An empty given means RENPY_PLATFORM is not set at all; seen is what the script reports.
struct PlatformCase {
  const char* name;
  std::optional<std::string> given;
  std::string seen;
};

class EngineBootPlatform : public EngineBoot, public testing::WithParamInterface<PlatformCase> {};

TEST_P(EngineBootPlatform, RenpyPlatformIsSetOnlyWhenAbsent) {
  fs::path root = makeRoot();
  test::writeFile(root / "main.py", test::reportingMainScript());
  std::vector<std::string> env;
  if (GetParam().given) env.push_back("RENPY_PLATFORM=" + *GetParam().given);
  Boot b = boot({root.string()}, env);
  ASSERT_TRUE(b.report) << test::describe(b.child);
  EXPECT_EQ((*b.report)["renpy_platform"], GetParam().seen);
}

// An empty value counts as set: it stays "" rather than becoming ios-arm64.
INSTANTIATE_TEST_SUITE_P(Values, EngineBootPlatform,
                         testing::Values(PlatformCase{"absent", std::nullopt, "ios-arm64"},
                                         PlatformCase{"empty", "", ""},
                                         PlatformCase{"set", "linux-x86_64", "linux-x86_64"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With no arguments at all, the boot stops with status 1 before any interpreter starts.
TEST_F(EngineBoot, NoEngineRootGivesAMessageAndNoInterpreter) {
  Boot b = boot({});
  ASSERT_TRUE(b.child.exited) << test::describe(b.child);
  EXPECT_EQ(b.child.status, 1);
  EXPECT_NE(b.child.err.find("engine boot: no engine root given"), std::string::npos) << b.child.err;
}

// Through the table: one compiled module of each family, the sample module, a
// module this engine build lacks and the bridge.
TEST_F(EngineBoot, TableModulesImportAndWorkInsideTheInterpreter) {
  fs::path root = makeRoot();
  // attempt records the module's spec origin and the lambda's result, or the exception's type,
  // message and name attribute.
  std::string body = test::dottedBuiltinFinder() + R"PY(
def attempt(name, use):
    try:
        module = __import__(name, fromlist=["_"])
        checks[name] = {"origin": module.__spec__.origin, "result": use(module)}
    except Exception as e:
        checks[name] = {"error": type(e).__name__, "message": str(e), "name": getattr(e, "name", None)}

attempt("pygame_sdl2.rect", lambda m: list(m.Rect(1, 2, 3, 4).move(10, 0)))
attempt("renpy.display.matrix", lambda m: [m.Matrix.offset(1, 2, 3).xdw, m.Matrix.offset(1, 2, 3).zdw])
attempt("_renpy", lambda m: m.version())
attempt("sample_extension", lambda m: [m.add(2, 3), m.add(2**70, 1) == 2**70 + 1, m.add(-7, 3)])
attempt("renpy.encryption", lambda m: None)
# The bridge entry on its own, without its Python package around it.
try:
    import importlib.util
    spec = _machinery.ModuleSpec("pyobjus.pyobjus", _machinery.BuiltinImporter, origin="built-in")
    bridge = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bridge)
    checks["pyobjus.pyobjus"] = {"origin": bridge.__spec__.origin, "result": len(dir(bridge))}
except Exception as e:
    checks["pyobjus.pyobjus"] = {"error": type(e).__name__, "message": str(e), "name": getattr(e, "name", None)}
)PY";
  test::writeFile(root / "main.py", test::reportingMainScript(body));
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.child.exited && b.child.status == 0) << test::describe(b.child);
  ASSERT_TRUE(b.report);
  const json& c = (*b.report)["checks"];

  EXPECT_EQ(c["pygame_sdl2.rect"]["origin"], "built-in") << c.dump();
  // move(10, 0) shifts x only: 1 + 10 gives [11, 2, 3, 4].
  EXPECT_EQ(c["pygame_sdl2.rect"]["result"], json::array({11, 2, 3, 4})) << c.dump();
  EXPECT_EQ(c["renpy.display.matrix"]["origin"], "built-in") << c.dump();
  // offset(1, 2, 3) gives xdw 1.0 and zdw 3.0.
  EXPECT_EQ(c["renpy.display.matrix"]["result"], json::array({1.0, 3.0})) << c.dump();
  EXPECT_EQ(c["_renpy"]["origin"], "built-in") << c.dump();
  ASSERT_TRUE(c["_renpy"]["result"].is_array()) << c.dump();  // the module's version triple
  EXPECT_EQ(c["_renpy"]["result"].size(), 3u) << c.dump();
  EXPECT_EQ(c["sample_extension"]["origin"], "built-in") << c.dump();
  // add(2**70, 1) is compared in Python, so true shows that integers beyond 64 bits pass through
  // the module. add(-7, 3) gives -4.
  EXPECT_EQ(c["sample_extension"]["result"], json::parse("[5, true, -4]")) << c.dump();

  // renpy.encryption is a table entry, yet importing it raises ImportError. The error names the
  // module and says it is not included in this build.
  EXPECT_EQ(c["renpy.encryption"]["error"], "ImportError") << c.dump();
  EXPECT_EQ(c["renpy.encryption"]["name"], "renpy.encryption") << c.dump();
  EXPECT_NE(c["renpy.encryption"]["message"].get<std::string>().find(
                "'renpy.encryption' is not included in this engine build"),
            std::string::npos)
      << c.dump();

  // The bridge is loaded from a hand-made built-in spec with no package around it. A non-empty dir
  // shows that its init ran.
  EXPECT_EQ(c["pyobjus.pyobjus"]["origin"], "built-in") << c.dump();
  EXPECT_GT(c["pyobjus.pyobjus"]["result"].get<int>(), 0) << c.dump();
}

TEST_F(EngineBoot, AllSixtyFourTableModulesAreBuiltIn) {
  fs::path root = makeRoot();
  test::writeFile(root / "main.py", test::reportingMainScript());
  Boot b = boot({root.string()});
  ASSERT_TRUE(b.report) << test::describe(b.child);
  std::set<std::string> builtins;
  for (const auto& n : (*b.report)["builtin_module_names"]) builtins.insert(n.get<std::string>());
  std::size_t present = 0;
  // The table linked into this test is the one the child registered.
  for (std::size_t i = 0; i < engine_module_count; ++i) {
    if (builtins.count(engine_module_table[i].name))
      ++present;
    else
      ADD_FAILURE() << engine_module_table[i].name << " is not built in";
  }
  // 64 is reached only when every one of the table's entries is registered.
  EXPECT_EQ(present, 64u);
}

}  // namespace
