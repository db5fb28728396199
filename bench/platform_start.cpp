// A game start in the engine's phone mode against one in its desktop mode: The
// Question started through a launcher script with "<engine root> quit", both
// ways in one run, alternating, on a display (an Xvfb of its own when there is
// none). Each start's CPU time is the whole process's (user + system, all
// threads, from wait4). One start each way first warms the game folder.
// Last line: "platform_start: ours=<phone median> desktop=<desktop median> ratio=<phone/desktop>".
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace fs = std::filesystem;

namespace {

// The engine's mode comes from the environment the child inherits.
bench::Run runOnce(const std::string& app, const std::string& root, const char* platform, const std::string& log) {
  if (platform)
    setenv("RENPY_PLATFORM", platform, 1);
  else
    unsetenv("RENPY_PLATFORM");
  return bench::runToEnd({app, root, "quit"}, log);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("renhost-platform-start-" + std::to_string(getpid()));
  const fs::path game = work / "home/Documents/the_question";
  fs::create_directories(work / "home/Documents");
  fs::create_directories(work / "user");
  fs::copy("/usr/share/games/renpy/the_question", game, fs::copy_options::recursive);
  // The app folder's resources with a launcher script that starts the game.
  fs::create_directories(work / "bundle/Resources");
  for (const auto& entry : fs::directory_iterator(std::string(RENHOST_APP_DIR) + "/Resources"))
    if (entry.path().filename() != "index.jsbundle")
      fs::create_symlink(entry.path(), work / "bundle/Resources" / entry.path().filename());
  fs::create_directory_symlink(std::string(RENHOST_APP_DIR) + "/Frameworks", work / "bundle/Frameworks");
  std::ofstream(work / "bundle/Resources/index.jsbundle")
      << "AppRegistry.registerComponent('Home', function () {\n  return function Home() {\n"
         "    NativeModules.RenFileReaderModule.readFile('"
      << game.string()
      << "', '8.0.3');\n"
         "    return null;\n  };\n});\n";

  const pid_t xvfb = bench::startDisplayUnlessSet();
  if (xvfb < 0) {
    std::fprintf(stderr, "platform_start: Xvfb did not start\n");
    return 1;
  }
  setenv("RENHOST_BUNDLE", (work / "bundle").c_str(), 1);
  setenv("RENHOST_HOME", (work / "home").c_str(), 1);
  setenv("HOME", (work / "user").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  const std::string app = std::string(RENHOST_APP_DIR) + "/bin/renhost";
  const std::string root = (game / "base").string();
  const std::string log = (work / "start.log").string();
  struct Mode {
    const char* name;
    const char* platform;
    std::vector<double> cpu;
  } modes[] = {{"phone", nullptr, {}}, {"desktop", "linux-x86_64", {}}};
  int failed = 0;
  for (int round = 0; round <= rounds; ++round) {
    for (Mode& m : modes) {
      bench::Run s = runOnce(app, root, m.platform, log);
      if (s.status != 0) {
        std::fprintf(stderr, "platform_start: the %s start ended with status %d; its log is %s\n", m.name, s.status,
                     log.c_str());
        ++failed;
        continue;
      }
      if (round == 0) {
        std::printf("warm-up %s: cpu=%.3fs wall=%.3fs\n", m.name, s.cpu, s.wall);
        continue;
      }
      m.cpu.push_back(s.cpu);
      std::printf("round %d %s: cpu=%.3fs wall=%.3fs\n", round, m.name, s.cpu, s.wall);
    }
    if (failed) break;
  }
  bench::stop(xvfb);
  if (failed) return 1;
  std::error_code ec;
  fs::remove_all(work, ec);
  const double phone = bench::median(modes[0].cpu), desktop = bench::median(modes[1].cpu);
  std::printf("platform_start: ours=%.3fs desktop=%.3fs ratio=%.3f\n", phone, desktop, phone / desktop);
  return 0;
}
