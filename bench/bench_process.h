// What the benchmarks that run the application as a process share: starting a
// process with its output in a log, an X server of their own when there is no
// display, a process's CPU time so far, and stopping it.
#pragma once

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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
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

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// utime + stime of a live process in clock ticks, -1 when it is gone.
inline long cpuTicks(pid_t pid) {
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

inline double ticksToSeconds(long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A run to its end: wall time from the fork, CPU of the process and the
// children it waited for (rusage), and its exit status.
struct Run {
  double wall = 0, cpu = 0;
  int status = -1;
};
inline Run runToEnd(const std::vector<std::string>& args, const std::string& log) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = spawn(args, log);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// An Xvfb of 1280x800 on a black root, unless $DISPLAY is set already; sets
// $DISPLAY. Returns its pid (0: the display was there; -1: it did not start).
// An Xvfb that ends right after naming its display (it can lose a race for
// the display with another one starting) is started again.
inline pid_t startDisplayUnlessSet() {
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) return 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-br", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (waitpid(xvfb, nullptr, WNOHANG) == xvfb) continue;
    if (n <= 0) {
      stop(xvfb);
      continue;
    }
    std::string display = ":" + std::string(buf, static_cast<std::size_t>(n));
    display.erase(display.find_last_not_of("\n") + 1);
    setenv("DISPLAY", display.c_str(), 1);
    return xvfb;
  }
  return -1;
}

// The launcher as a person starts it, on this build's app folder: WORK holds an
// application home whose Documents has one game folder, and a user home; the
// display is started when there is none. Returns startDisplayUnlessSet's result.
inline pid_t prepareLauncherRun(const std::filesystem::path& work) {
  std::filesystem::create_directories(work / "home/Documents/the_question/game");
  std::filesystem::create_directories(work / "user");
  const pid_t xvfb = startDisplayUnlessSet();
  setenv("RENHOST_HOME", (work / "home").c_str(), 1);
  setenv("HOME", (work / "user").c_str(), 1);
  setenv("RENHOST_BUNDLE", RENHOST_APP_DIR, 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("RENHOST_HEADLESS");
  return xvfb;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
