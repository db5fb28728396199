// Serving speed of the embedded HTTP server against nginx and Python's
// http.server, all on loopback, every response closing its connection:
// a folder of 1 KiB files (requests cycle through them) and one 1 MiB file,
// each measured with wrk for a few seconds, in alternating rounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/http/web_server.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmallFiles = 100;
const char* kDuration = "3s";
constexpr int kRounds = 3;

unsigned freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool waitForPort(unsigned port) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void finish(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

struct Figures {
  double rps = 0;
  bool clean = false;  // no socket errors, no failed answers
};

// How wrk runs: its thread count, and the CPUs it is held to (none: any).
struct Client {
  unsigned threads = 4;
  std::string cpus;
};

Figures wrk(const std::string& url, const std::string& script, const Client& client = {}) {
  std::string cmd = (client.cpus.empty() ? "" : "taskset -c " + client.cpus + " ") + "wrk -t" +
                    std::to_string(client.threads) + " -c64 -d" + std::string(kDuration) + " --timeout 5s " +
                    (script.empty() ? "" : "-s " + script + " ") + url + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  Figures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rps = std::stod(m[1]);
  f.clean = out.find("Socket errors") == std::string::npos && out.find("Non-2xx") == std::string::npos;
  if (!f.clean) std::fprintf(stderr, "%s\n", out.c_str());
  return f;
}

struct Pair {
  Figures small, large;
};

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The CPUs this process may run on, split in two: the first two for the
// servers, the rest for the client. Empty lists when there are fewer than four.
struct CPUSplit {
  cpu_set_t servers;
  std::string serverList, clientList;
  unsigned clientCount = 0;
};

CPUSplit splitCPUs() {
  CPUSplit split;
  CPU_ZERO(&split.servers);
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 4) return split;
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    const bool server = taken++ < 2;
    std::string& list = server ? split.serverList : split.clientList;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    if (server)
      CPU_SET(cpu, &split.servers);
    else
      ++split.clientCount;
  }
  return split;
}

Pair measure(unsigned port, const std::string& script) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  return {wrk(base + "/", script), wrk(base + "/large.bin", "")};
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/renhost-bench-http-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl, www = dir / "www";
  fs::create_directories(www / "small");
  const std::string kib(1024, 'k');
  for (int i = 0; i < kSmallFiles; ++i) std::ofstream(www / "small" / ("f" + std::to_string(i) + ".txt")) << kib;
  std::ofstream(www / "large.bin", std::ios::binary) << std::string(1 << 20, 'L');
  const std::string script = (dir / "small.lua").string();
  std::ofstream(script) << "local n = 0\nrequest = function()\n  n = n + 1\n"
                        << "  return wrk.format(nil, \"/small/f\" .. (n % " << kSmallFiles << ") .. \".txt\")\nend\n";

  // Ours, as the viewer installs it.
  auto startOurs = [&] {
    auto server = std::make_shared<host::WebServer>();
    server->addGETHandlerForBasePath("/", www.string(), std::nullopt, 0, false);
    return server->startWithPort(0, std::nullopt) ? server : nullptr;
  };
  auto server = startOurs();
  if (!server) return 1;

  // nginx configured alike: as many workers as we have serving threads, no
  // keep-alive, no logging.
  const unsigned workers = host::WebServer::servingThreads();
  auto startNginx = [&](const std::string& name, unsigned port) {
    const fs::path conf = dir / (name + ".conf"), err = dir / (name + ".err");
    std::ofstream(conf) << "user root;\nworker_processes " << workers << ";\ndaemon off;\npid "
                        << (dir / (name + ".pid")).string() << ";\nerror_log " << err.string() << ";\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n  include /etc/nginx/mime.types;\n  access_log off;\n  sendfile on;\n"
                        << "  keepalive_timeout 0;\n  client_body_temp_path " << dir.string() << ";\n"
                        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << www.string()
                        << ";\n  }\n}\n";
    return spawn({"nginx", "-c", conf.string(), "-p", dir.string(), "-e", err.string()});
  };
  const unsigned nginxPort = freePort();
  pid_t nginx = startNginx("nginx", nginxPort);
  const unsigned pyPort = freePort();
  pid_t python = spawn(
      {"python3", "-m", "http.server", std::to_string(pyPort), "--bind", "127.0.0.1", "--directory", www.string()});
  if (!waitForPort(nginxPort) || !waitForPort(pyPort)) {
    std::fprintf(stderr, "a peer server did not start\n");
    finish(nginx);
    finish(python);
    return 1;
  }

  // Rounds alternate between ours and nginx, so that load from elsewhere on
  // the machine falls on both alike; each figure is the median of its rounds.
  std::vector<Pair> oursRuns, nginxRuns;
  for (int round = 0; round < kRounds; ++round) {
    oursRuns.push_back(measure(server->port(), script));
    nginxRuns.push_back(measure(nginxPort, script));
  }
  Pair py = measure(pyPort, script);
  server->stop();
  finish(nginx);
  finish(python);
  auto median = [](std::vector<Pair> runs, bool large) {
    std::vector<double> v;
    bool clean = true;
    for (auto& r : runs) {
      v.push_back(large ? r.large.rps : r.small.rps);
      clean = clean && (large ? r.large.clean : r.small.clean);
    }
    return Figures{medianOf(v), clean};
  };
  Pair ours{median(oursRuns, false), median(oursRuns, true)};
  Pair peer{median(nginxRuns, false), median(nginxRuns, true)};

  // Above, both servers serve as fast as wrk asks on a shared machine, and
  // wrk's own threads are what limits the rate. Held to two CPUs of their
  // own, with wrk on the others, the servers' cost per request is what shows.
  const CPUSplit cpus = splitCPUs();
  std::vector<double> oursBound, nginxBound;
  if (!cpus.serverList.empty()) {
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    ::sched_setaffinity(0, sizeof cpus.servers, &cpus.servers);  // inherited by the threads and processes started now
    auto held = startOurs();
    const unsigned heldNginxPort = freePort();
    pid_t heldNginx = startNginx("nginx-held", heldNginxPort);
    ::sched_setaffinity(0, sizeof all, &all);
    if (held && waitForPort(heldNginxPort)) {
      const Client client{cpus.clientCount, cpus.clientList};
      auto url = [](unsigned port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; };
      for (int round = 0; round < kRounds; ++round) {
        oursBound.push_back(wrk(url(held->port()), script, client).rps);
        nginxBound.push_back(wrk(url(heldNginxPort), script, client).rps);
      }
    }
    if (held) held->stop();
    finish(heldNginx);
  }

  std::error_code ec;
  fs::remove_all(dir, ec);

  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "ours: %u serving threads; nginx: worker_processes %u, sendfile on, keepalive_timeout 0; "
      "every response closes its connection; wrk -t4 -c64 -d%s, %d alternating rounds, medians\n",
      workers, workers, kDuration, kRounds);
  std::printf("small files (1 KiB, %d files), requests/s: ours=%.0f%s nginx=%.0f python=%.0f\n", kSmallFiles,
              ours.small.rps, ours.small.clean ? "" : " (errors)", peer.small.rps, py.small.rps);
  std::printf("large file (1 MiB), requests/s: ours=%.0f%s nginx=%.0f python=%.0f ratio=%.3f\n", ours.large.rps,
              ours.large.clean ? "" : " (errors)", peer.large.rps, py.large.rps, ratio(ours.large.rps, peer.large.rps));
  if (oursBound.empty())
    std::printf(
        "small files, servers held to CPUs of their own: not measured (fewer than 4 CPUs, or a server did not "
        "start)\n");
  else
    std::printf(
        "small files, servers held to CPUs %s and wrk -t%u to CPUs %s, requests/s: ours=%.0f nginx=%.0f "
        "ratio=%.3f\n",
        cpus.serverList.c_str(), cpus.clientCount, cpus.clientList.c_str(), medianOf(oursBound), medianOf(nginxBound),
        ratio(medianOf(oursBound), medianOf(nginxBound)));
  std::printf("http_serve: ours=%.0f nginx=%.0f ratio=%.3f\n", ours.small.rps, peer.small.rps,
              ratio(ours.small.rps, peer.small.rps));
  return 0;
}
