#pragma once

#include <filesystem>
#include <string>

namespace test {

// The start page every served-folder fixture holds.
extern const char* const kIndexPage;

// Fills `folder` with what the folder server's tests look at: "index.html",
// "style.css", "README" (no extension), "image.PNG", "a name.txt",
// "file9.txt", "file10.txt", "sub/inner.txt", ".hidden", a symbolic link
// "link" to index.html, a symbolic link "linkdir" to a folder outside, a FIFO
// "pipe"; and beside the folder a file "secret.txt" that must never be served.
void makeWebFolder(const std::filesystem::path& folder);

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

// Runs a shell command and returns its standard output.
std::string commandOutput(const std::string& command);

}  // namespace test
