#pragma once

#include <filesystem>
#include <string>

namespace test {

// Runs an avahi-daemon of its own on a private system bus, bound to the
// loopback interface only, for as long as the object lives; sets
// DBUS_SYSTEM_BUS_ADDRESS to that bus meanwhile.
class AvahiDaemon {
 public:
  AvahiDaemon();
  ~AvahiDaemon();
  AvahiDaemon(const AvahiDaemon&) = delete;
  AvahiDaemon& operator=(const AvahiDaemon&) = delete;
  bool running() const { return running_; }
  // `avahi-browse -rtp <type>` against this daemon.
  std::string browse(const std::string& type) const;

 private:
  std::filesystem::path dir_;
  std::string old_bus_;
  bool had_bus_ = false;
  bool running_ = false;
};

}  // namespace test
