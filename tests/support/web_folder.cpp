#include "tests/support/web_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace test {

const char* const kIndexPage =
    "<!DOCTYPE html><html><head><title>start</title>"
    "<link rel=\"stylesheet\" href=\"style.css\"></head>"
    "<body style=\"background:#c03020\"><h1>Served page</h1></body></html>\n";

void makeWebFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  writeFile(folder / "index.html", kIndexPage);
  writeFile(folder / "style.css", "h1 { color: #ffffff; font-size: 64px; }\n");
  writeFile(folder / "README", "plain bytes\n");
  writeFile(folder / "image.PNG", "not really a picture");
  writeFile(folder / "a name.txt", "with a blank\n");
  writeFile(folder / "file9.txt", "9\n");
  writeFile(folder / "file10.txt", "10\n");
  writeFile(folder / "sub" / "inner.txt", "inner\n");
  writeFile(folder / ".hidden", "hidden\n");
  writeFile(folder.parent_path() / "secret.txt", "outside\n");
  fs::create_directories(folder.parent_path() / "outside");
  writeFile(folder.parent_path() / "outside" / "passwd", "outside\n");
  fs::create_symlink("index.html", folder / "link");
  fs::create_directory_symlink(folder.parent_path() / "outside", folder / "linkdir");
  ::mkfifo((folder / "pipe").c_str(), 0600);
}

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

namespace {
std::string script() { return std::string(RENHOST_SOURCE_DIR) + "/tests/support/avahi_daemon.sh"; }
}  // namespace

AvahiDaemon::AvahiDaemon() {
  char tmpl[] = "/tmp/renhost-avahi-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  std::string address = commandOutput(script() + " start " + dir_.string());
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  if (address.empty()) return;
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) had_bus_ = true, old_bus_ = old;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  running_ = true;
}

AvahiDaemon::~AvahiDaemon() {
  if (!dir_.empty()) commandOutput(script() + " stop " + dir_.string());
  if (had_bus_)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_bus_.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string AvahiDaemon::browse(const std::string& type) const {
  return commandOutput("timeout 10 avahi-browse -rtp " + type + " 2>/dev/null");
}

}  // namespace test
