// The whole start of The Question with the engine's "quit" command, as a
// process: ours (the app, its launcher script asking for the game at once,
// the folder prepared, the embedded interpreter running the engine) against
// the desktop engine (Debian's python3 running the engine's main script of a
// copy of the same prepared game folder, whose engine files carry the payload
// build's mends, the writing of compiled scripts among them). Same display,
// environment and home; paired, alternating rounds of later starts, after a
// first start of each has written its compiled scripts; medians of wall time
// and of CPU time (user + system of the process and what it waited for). The
// first starts, which compile every script, are on a line of their own.
// Last line: "desktop_start: ours=<cpu>s desktop=<cpu>s ratio=<ours/desktop>".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace fs = std::filesystem;

namespace {

// Takes away what the engine's start writes into a game folder: each compiled
// script beside its source, and the caches of its analyses and bytecode.
void withoutWhatAStartWrites(const fs::path& folder) {
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path& p = entry.path();
    const std::string ext = p.extension().string();
    if ((ext == ".rpyc" || ext == ".rpymc") && fs::exists(fs::path(p).replace_extension(ext.substr(0, ext.size() - 1))))
      written.push_back(p);
  }
  for (const auto& p : written) fs::remove(p);
  fs::remove_all(folder / "base/game/cache");
}

// Both engines must have written the compiled scripts for the later starts
// to do the same work.
bool compiled(const fs::path& folder, const char* who) {
  if (fs::exists(folder / "base/game/script.rpyc")) return true;
  std::fprintf(stderr, "desktop_start: %s wrote no compiled scripts\n", who);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path work = fs::temp_directory_path() / ("renhost-desktop-start-" + std::to_string(getpid()));
  const fs::path app = RENHOST_APP_DIR;
  const fs::path game = work / "home/Documents/the_question";
  const fs::path peer = work / "desktop/the_question";
  fs::create_directories(work / "home/Documents");
  fs::create_directories(work / "user");
  fs::copy("/usr/share/games/renpy/the_question", game, fs::copy_options::recursive);

  // The app folder of the benchmark's own: the built resources and frameworks,
  // and a launcher script that asks for the game as soon as it runs.
  const fs::path bundle = work / "bundle";
  fs::create_directories(bundle / "Resources");
  for (const auto& entry : fs::directory_iterator(app / "Resources"))
    if (entry.path().filename() != "index.jsbundle")
      fs::create_symlink(entry.path(), bundle / "Resources" / entry.path().filename());
  fs::create_directory_symlink(app / "Frameworks", bundle / "Frameworks");
  std::ofstream(bundle / "Resources/index.jsbundle") << "AppRegistry.registerComponent('Home', function () {\n"
                                                        "  return function Home() {\n"
                                                        "    NativeModules.RenFileReaderModule.readFile('"
                                                     << game.string()
                                                     << "', '8.0.3');\n"
                                                        "    return null;\n"
                                                        "  };\n"
                                                        "});\n";

  pid_t xvfb = bench::startDisplayUnlessSet();
  if (xvfb < 0) {
    std::fprintf(stderr, "desktop_start: Xvfb did not start\n");
    return 1;
  }
  setenv("RENHOST_HOME", (work / "home").c_str(), 1);
  setenv("RENHOST_BUNDLE", bundle.c_str(), 1);
  setenv("HOME", (work / "user").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("RENHOST_HEADLESS");

  const std::vector<std::string> ours = {(app / "bin/renhost").string(), (game / "base").string(), "quit"};
  const std::vector<std::string> desktop = {"/usr/bin/python3", (peer / "base/renpy.py").string(),
                                            (peer / "base").string(), "quit"};
  const std::string log = (work / "run.log").string();
  auto check = [&](const bench::Run& r, const char* who) {
    if (r.status == 0) return true;
    std::fprintf(stderr, "desktop_start: %s ended with status %d:\n%s\n", who, r.status, bench::slurp(log).c_str());
    return false;
  };

  // The first start prepares the folder and compiles every script, writing the
  // compiled scripts beside their sources. The desktop engine gets a copy of
  // the folder as the first start found it: prepared, with nothing compiled
  // and no caches; its own first start compiles and writes the same.
  const bench::Run oursFirst = bench::runToEnd(ours, log);
  bool ok = check(oursFirst, "ours (first start)") && compiled(game, "ours");
  bench::Run peerFirst;
  if (ok) {
    fs::create_directories(peer.parent_path());
    fs::copy(game, peer, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    withoutWhatAStartWrites(peer);
    peerFirst = bench::runToEnd(desktop, log);
    ok = check(peerFirst, "the desktop engine (first start)") && compiled(peer, "the desktop engine");
  }

  std::vector<double> oursCpu, oursWall, peerCpu, peerWall;
  for (int i = 0; ok && i < rounds; ++i) {
    bench::Run a, b;
    if (i % 2 == 0) {
      a = bench::runToEnd(ours, log);
      ok = check(a, "ours");
      if (ok) ok = check(b = bench::runToEnd(desktop, log), "the desktop engine");
    } else {
      b = bench::runToEnd(desktop, log);
      ok = check(b, "the desktop engine");
      if (ok) ok = check(a = bench::runToEnd(ours, log), "ours");
    }
    if (!ok) break;
    oursCpu.push_back(a.cpu);
    oursWall.push_back(a.wall);
    peerCpu.push_back(b.cpu);
    peerWall.push_back(b.wall);
    std::printf("round %d: ours cpu=%.3fs wall=%.3fs  desktop cpu=%.3fs wall=%.3fs\n", i + 1, a.cpu, a.wall, b.cpu,
                b.wall);
  }
  if (xvfb > 0) bench::stop(xvfb);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!ok) return 1;

  const double oc = bench::median(oursCpu), ow = bench::median(oursWall);
  const double pc = bench::median(peerCpu), pw = bench::median(peerWall);
  std::printf("first start (every script compiled): ours cpu=%.3fs wall=%.3fs  desktop cpu=%.3fs wall=%.3fs\n",
              oursFirst.cpu, oursFirst.wall, peerFirst.cpu, peerFirst.wall);
  std::printf(
      "later start, ours (renhost, launcher script, folder preparation, embedded engine): cpu=%.3fs wall=%.3fs\n", oc,
      ow);
  std::printf("later start, desktop (/usr/bin/python3 renpy.py on the prepared folder): cpu=%.3fs wall=%.3fs\n", pc,
              pw);
  std::vector<double> paired;
  for (std::size_t i = 0; i < oursCpu.size(); ++i) paired.push_back(oursCpu[i] / peerCpu[i]);
  std::printf("cpu ratio of each round, median: %.3f (steadier than the ratio of medians on a busy machine)\n",
              bench::median(paired));
  std::printf(
      "extra of ours: cpu=%.3fs (goal <= 0.20 s) wall=%.3fs (goal <= 0.60 s, of which 0.5 s is the start's fixed "
      "delay)\n",
      oc - pc, ow - pw);
  std::printf("desktop_start: ours=%.3fs desktop=%.3fs ratio=%.3f\n", oc, pc, oc / pc);
  return 0;
}
