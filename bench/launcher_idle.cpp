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

#include "bench/bench_process.h"

namespace fs = std::filesystem;

using bench::cpuTicks;
using bench::slurp;
using bench::spawn;
using bench::stop;

int main() {
  const fs::path work = fs::temp_directory_path() / ("renhost-idle-" + std::to_string(getpid()));
  const pid_t xvfb = bench::prepareLauncherRun(work);
  if (xvfb < 0) {
    std::fprintf(stderr, "launcher_idle: Xvfb did not start\n");
    return 1;
  }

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
