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

namespace fs = std::filesystem;

namespace {

struct Start {
  double cpu = 0;   // seconds
  double wall = 0;  // seconds
  int status = -1;
};

Start runOnce(const std::string& app, const std::string& root, const char* platform, const std::string& log) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (platform) setenv("RENPY_PLATFORM", platform, 1);
    else unsetenv("RENPY_PLATFORM");
    if (FILE* f = std::fopen(log.c_str(), "w")) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    execl(app.c_str(), app.c_str(), root.c_str(), "quit", static_cast<char*>(nullptr));
    _exit(127);
  }
  Start s;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  s.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  std::string display = ":" + std::string(buf, static_cast<std::size_t>(n));
  display.erase(display.find_last_not_of("\n") + 1);
  setenv("DISPLAY", display.c_str(), 1);
  return xvfb;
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
         "    NativeModules.RenFileReaderModule.readFile('" << game.string() << "', '8.0.3');\n"
         "    return null;\n  };\n});\n";

  pid_t xvfb = -1;
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    xvfb = startXvfb();
    if (xvfb < 0) {
      std::fprintf(stderr, "platform_start: Xvfb did not start\n");
      return 1;
    }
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
      Start s = runOnce(app, root, m.platform, log);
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
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  if (failed) return 1;
  std::error_code ec;
  fs::remove_all(work, ec);
  const double phone = median(modes[0].cpu), desktop = median(modes[1].cpu);
  std::printf("platform_start: ours=%.3fs desktop=%.3fs ratio=%.3f\n", phone, desktop, phone / desktop);
  return 0;
}
