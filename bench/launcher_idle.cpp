// The launcher's CPU share while it idles: the app on a display (an Xvfb of its
// own when there is none), its launcher listing one game, measured from
// /proc/<pid>/stat (utime + stime) over 10 s once the list shows.
// Last line: "launcher_idle: ours=<percent of one core>% goal=2% ratio=<ours/goal>".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!log.empty()) {
      FILE* f = std::fopen(log.c_str(), "w");
      if (f) {
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
      }
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// utime + stime in clock ticks.
long cpuTicks(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("renhost-idle-" + std::to_string(getpid()));
  fs::create_directories(work / "home/Documents/the_question/game");
  fs::create_directories(work / "user");

  pid_t xvfb = -1;
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    xvfb = fork();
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
    if (n <= 0) {
      std::fprintf(stderr, "launcher_idle: Xvfb did not start\n");
      return 1;
    }
    std::string display = ":" + std::string(buf, static_cast<std::size_t>(n));
    display.erase(display.find_last_not_of("\n") + 1);
    setenv("DISPLAY", display.c_str(), 1);
  }
  setenv("RENHOST_HOME", (work / "home").c_str(), 1);
  setenv("HOME", (work / "user").c_str(), 1);
  setenv("RENHOST_BUNDLE", RENHOST_APP_DIR, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("RENHOST_HEADLESS");

  const std::string log = (work / "launcher.log").string();
  pid_t app = spawn({std::string(RENHOST_APP_DIR) + "/bin/renhost"}, log);
  bool listed = false;
  for (int i = 0; i < 300 && !listed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listed = slurp(log).find("launcher: 1 game(s)") != std::string::npos;
  }
  int status = 0;
  if (!listed || waitpid(app, &status, WNOHANG) == app) {
    std::fprintf(stderr, "launcher_idle: the launcher did not come up:\n%s\n", slurp(log).c_str());
    stop(app);
    stop(xvfb);
    return 1;
  }
  // Let the launch screen's fade end and the first frames be drawn.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double seconds = 10;
  long before = cpuTicks(app);
  std::printf("launcher start-up until idle: %ld clock ticks of CPU\n", before);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long after = cpuTicks(app);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop(app);
  stop(xvfb);
  fs::remove_all(work);

  const double ticks = static_cast<double>(after - before);
  const double share = 100.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
  std::printf("launcher idle over %.1f s: %.0f clock ticks of CPU (utime+stime)\n", elapsed, ticks);
  std::printf("launcher_idle: ours=%.2f%% goal=2%% ratio=%.3f\n", share, share / 2.0);
  return 0;
}
