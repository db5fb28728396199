// The start of a game: from the launcher script's readFile call to engine_main's
// entry, through the module queue, the main queue, the 0.5 s delayed start and
// the folder preparation, with engine_main standing in for the engine boot.
// Prints the time minus the 0.5 s delay and the preparation time (measured on
// an identical copy of the game folder).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/foundation.h"
#include "host/script/bridge_module.h"
#include "launcher/file_filter.h"
#include "launcher/ren_file_reader_module.h"
#include "launcher/sdl_main.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
Clock::time_point engineEntered;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int engine_main(int, char**) {
  engineEntered = Clock::now();
  return 0;
}

int main() {
  const fs::path work = fs::temp_directory_path() / ("renhost-bench-start-" + std::to_string(getpid()));
  fs::create_directories(work / "home/Documents");
  fs::create_directories(work / "bundle");
  fs::create_directory_symlink(RENHOST_RESOURCES_DIR, work / "bundle/Resources");
  setenv("RENHOST_BUNDLE", (work / "bundle").c_str(), 1);
  setenv("RENHOST_HOME", (work / "home").c_str(), 1);
  setenv("HOME", (work / "home").c_str(), 1);
  host::markMainThread();

  const fs::path source = "/usr/share/games/renpy/the_question";
  auto queue = host::dispatch_queue_create("RenFileReaderModule");
  auto module = std::make_shared<RenFileReaderModule>();
  std::vector<double> totals, prepares, overheads;
  const int rounds = 5;
  for (int i = 0; i < rounds; ++i) {
    const fs::path timed = work / "home/Documents" / ("prepare" + std::to_string(i));
    const fs::path game = work / "home/Documents" / ("start" + std::to_string(i));
    fs::copy(source, timed, fs::copy_options::recursive);
    fs::copy(source, game, fs::copy_options::recursive);

    auto p0 = Clock::now();
    FileFilter::rebaseRenpyFile(host::NSString::make(timed.string()));
    FileFilter::newSavePatj(host::NSString::make(timed.string()));
    double prepare = ms(Clock::now() - p0);

    Clock::time_point called;
    host::dispatch_async(host::dispatch_get_main_queue(), [&] {
      // As the framework calls it: on the module's queue; the clock starts at the call.
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      host::dispatch_async(queue, [&] {
        called = Clock::now();
        module->readFile(host::NSString::make(game.string()), host::NSString::make("8.0.3"), nullptr, nullptr);
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      });
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done; });
    });
    std::string a0 = "renhost";
    char* argv[] = {a0.data(), nullptr};
    SDL_main(1, argv);
    double total = ms(engineEntered - called);
    totals.push_back(total);
    prepares.push_back(prepare);
    overheads.push_back(total - 500.0 - prepare);
    std::printf("round %d: total=%.1fms prepare=%.1fms overhead=%.1fms\n", i + 1, total, prepare,
                total - 500.0 - prepare);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  double overhead = median(overheads);
  std::printf("start: overhead=%.1fms prepare=%.1fms total=%.1fms goal=20ms ratio=%.2f\n", overhead, median(prepares),
              median(totals), overhead / 20.0);
  return 0;
}
