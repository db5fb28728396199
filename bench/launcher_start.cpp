// The launcher's start as a process on a display (an Xvfb of its own when there
// is none), listing one game: when its first frame is on the screen (a pixel of
// the screen, read through the X server every millisecond, changes from what
// it was before the start), and how much CPU it has used when it goes idle
// (the list shown, then 0.5 s with at most one clock tick of CPU; utime + stime
// from /proc/<pid>/stat). Medians over the rounds.
// Last line: "launcher_start: ours=<cpu until idle>s goal=0.1s ratio=<ours/goal>".
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One pixel of the screen, or -1 when it cannot be read.
long pixelAt(xcb_connection_t* c, xcb_window_t root, int x, int y) {
  auto cookie =
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u);
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(c, cookie, nullptr),
                                                                     &std::free);
  if (!reply || xcb_get_image_data_length(reply.get()) < 4) return -1;
  const uint8_t* d = xcb_get_image_data(reply.get());
  return static_cast<long>(d[0] | d[1] << 8 | d[2] << 16);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("renhost-launcher-start-" + std::to_string(getpid()));
  pid_t xvfb = bench::prepareLauncherRun(work);
  if (xvfb < 0) {
    std::fprintf(stderr, "launcher_start: Xvfb did not start\n");
    return 1;
  }

  int screenNumber = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "launcher_start: cannot connect to the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  // Inside the launcher's padding, away from any text.
  const int px = 8, py = 8;

  const std::string log = (work / "launcher.log").string();
  std::vector<double> firstFrames, idleCpu, idleAt;
  bool ok = true;
  for (int round = 0; ok && round < rounds; ++round) {
    // The screen as it is without the launcher.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = pixelAt(x, root, px, py);
    const auto t0 = Clock::now();
    pid_t app = bench::spawn({std::string(RENHOST_APP_DIR) + "/bin/renhost"}, log);

    double firstFrame = -1;
    while (firstFrame < 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
      if (pixelAt(x, root, px, py) != before)
        firstFrame = std::chrono::duration<double>(Clock::now() - t0).count();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Idle: from a moment after the list has shown, 0.5 s with at most one tick.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::vector<std::pair<double, long>> samples;
    double listedAt = -1, idleTime = -1;
    long idleTicks = -1;
    while (idleTime < 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      long ticks = bench::cpuTicks(app);
      if (ticks < 0) break;
      double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (listedAt < 0) {
        if (bench::slurp(log).find("launcher: 1 game(s)") == std::string::npos) continue;
        listedAt = t;
      }
      samples.emplace_back(t, ticks);
      for (const auto& [st, sticks] : samples) {
        if (t - st < 0.5) break;
        if (ticks - sticks <= 1) {
          idleTime = st;
          idleTicks = sticks;
          break;
        }
      }
    }
    const long total = bench::cpuTicks(app);
    bench::stop(app);
    if (firstFrame < 0 || idleTime < 0) {
      std::fprintf(stderr, "launcher_start: %s\n%s\n",
                   firstFrame < 0 ? "no frame reached the screen" : "the launcher did not go idle",
                   bench::slurp(log).c_str());
      ok = false;
      break;
    }
    firstFrames.push_back(firstFrame);
    idleCpu.push_back(static_cast<double>(idleTicks) / static_cast<double>(ticksPerSecond));
    idleAt.push_back(idleTime);
    std::printf("round %d: first frame at %.0f ms, idle at %.2f s after %.2f s of CPU (%.2f s at the end)\n", round + 1,
                firstFrame * 1000, idleTime, idleCpu.back(), bench::ticksToSeconds(total));
  }
  xcb_disconnect(x);
  if (xvfb > 0) bench::stop(xvfb);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!ok) return 1;

  const double frame = bench::median(firstFrames), cpu = bench::median(idleCpu);
  std::printf("launcher first frame: ours=%.0fms goal=150ms ratio=%.2f\n", frame * 1000, frame / 0.150);
  std::printf("launcher idle at %.2f s after the start\n", bench::median(idleAt));
  std::printf("launcher_start: ours=%.3fs goal=0.1s ratio=%.2f\n", cpu, cpu / 0.1);
  return 0;
}
