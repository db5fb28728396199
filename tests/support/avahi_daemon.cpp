/*
 * Starts and stops a private avahi-daemon through the avahi_daemon.sh script in the source tree,
 * in a fresh temporary folder. While it runs, DBUS_SYSTEM_BUS_ADDRESS holds the bus address the
 * script printed, and the destructor puts back the earlier value or clears the variable.
 */
#include "tests/support/avahi_daemon.h"

#include <stdlib.h>

#include <cstdlib>

#include "tests/support/child_process.h"

namespace test {

namespace {
std::string script() { return std::string(RENHOST_SOURCE_DIR) + "/tests/support/avahi_daemon.sh"; }
}  // namespace

AvahiDaemon::AvahiDaemon() {
  char tmpl[] = "/tmp/renhost-avahi-XXXXXX";
  // When no folder can be made, dir_ stays empty, running() stays false and the destructor runs no
  // stop.
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  std::string address = commandOutput(script() + " start " + dir_.string());
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  // No address means the start failed; dir_ is kept, so the destructor still stops and removes it.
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
  // The browse is capped at ten seconds and its errors are discarded.
  return commandOutput("timeout 10 avahi-browse -rtp " + type + " 2>/dev/null");
}

}  // namespace test
