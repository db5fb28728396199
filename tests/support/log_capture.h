#pragma once

#include <string>
#include <vector>

namespace test {

// Each line of a captured log from where marker occurs to its end, in order.
std::vector<std::string> linesFrom(const std::string& log, const std::string& marker);

// Captures what the process writes to standard error (where the system log
// goes) while the object lives, by pointing descriptor 2 at a temporary file.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string text() const;
  // The messages of the system log lines written so far, without the
  // "date time process[pid:thread] " prefix; other lines are left out.
  std::vector<std::string> messages() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace test
