// Extraction of the real engine payload over an engine root that already holds
// it (every start after the first), against bsdtar and unzip on the same archive
// and destination, also with the record of what the start before found in place,
// as the app extracts; also into an empty root (the first start), against bsdtar.
// Runs each several times and reports the medians.
//
//   zip_extract [ARCHIVE] [RUNS]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/zip/zip_extractor.h"

namespace fs = std::filesystem;

namespace {

// Runs fn in a child; returns its wall time in seconds and its peak memory in KiB.
std::pair<double, long> timed(const std::function<int()>& fn) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zip_extract: a run failed (status %d)\n", status);
    std::exit(1);
  }
  return {secs, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string archive = argc > 1 ? argv[1] : RENHOST_RESOURCES_DIR "/libfile823.obj";
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (!fs::exists(archive)) {
    std::fprintf(stderr, "zip_extract: no archive at %s (build the payload target)\n", archive.c_str());
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "zip-extract-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  std::string root = tmpl + "/base";

  // Ours as a test extracts it, and as the app does: with the record of what the
  // last start found in place.
  std::string record = tmpl + "/payload.record";
  auto extract = [&](const host::zip::Options& options) {
    host::NSErrorRef error;
    bool ok = host::zip::extractArchive(archive, root, error, options);
    if (!ok) std::fprintf(stderr, "ours: %s\n", error ? error->description().c_str() : "failed");
    return ok ? 0 : 1;
  };
  auto ours = [&] { return extract({}); };
  auto recorded = [&] {
    host::zip::Options options;
    options.record = record;
    return extract(options);
  };
  auto tool = [&](std::vector<std::string> command) {
    return [args = std::move(command)] {
      std::vector<char*> exec_args;
      for (const auto& a : args) exec_args.push_back(const_cast<char*>(a.c_str()));
      exec_args.push_back(nullptr);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execvp(exec_args[0], exec_args.data());
      return 127;
    };
  };
  auto bsdtar = tool({"bsdtar", "-xf", archive, "-C", root});
  auto unzip = tool({"unzip", "-o", "-q", archive, "-d", root});

  // An empty root, as at the first start.
  auto fresh = [&](const std::function<int()>& fn) {
    fs::remove_all(root);
    fs::create_directories(root);
    return timed(fn);
  };
  std::vector<double> f_ours, f_bsdtar;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    auto [s, kib] = fresh(ours);
    f_ours.push_back(s);
    peak = std::max(peak, kib);
    f_bsdtar.push_back(fresh(bsdtar).first);
  }

  // The engine root already holds the payload, as at every later start.
  timed(ours);
  std::vector<double> t_ours, t_bsdtar, t_unzip;
  for (int i = 0; i < runs; ++i) {
    auto [s, kib] = timed(ours);
    t_ours.push_back(s);
    peak = std::max(peak, kib);
    t_bsdtar.push_back(timed(bsdtar).first);
    t_unzip.push_back(timed(unzip).first);
  }
  // The record is made by a start that finds the files older than its own
  // beginning; unzip above rewrote them all.
  timed(recorded);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  timed(recorded);
  std::vector<double> t_recorded;
  for (int i = 0; i < runs; ++i) t_recorded.push_back(timed(recorded).first);
  fs::remove_all(tmpl);

  double o = median(t_ours), b = median(t_bsdtar), u = median(t_unzip);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::printf("archive: %s (%.1f MiB), %d runs each, %d cores\n", archive.c_str(),
              static_cast<double>(fs::file_size(archive)) / (1 << 20), runs, CPU_COUNT(&set));
  std::printf("empty root: ours %.3f s, bsdtar %.3f s, ratio %.3f\n", median(f_ours), median(f_bsdtar),
              median(f_ours) / median(f_bsdtar));
  std::printf("root holding the payload:\n");
  std::printf("ours:   %.3f s (peak memory %.1f MiB, both cases)\n", o, peak / 1024.0);
  std::printf("ours with the last start's record: %.3f s\n", median(t_recorded));
  std::printf("bsdtar: %.3f s\n", b);
  std::printf("unzip:  %.3f s\n", u);
  std::printf("zip_extract: ours=%.3fs bsdtar=%.3fs ratio=%.3f\n", o, b, o / b);
  return 0;
}
