/*
 * Redirects descriptor 2 into an unnamed temporary file for the lifetime of a LogCapture, then
 * reads that file back as raw text or as the messages of the system log lines.
 */
#include "tests/support/log_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>

namespace test {

LogCapture::LogCapture() {
  char name[] = "/tmp/renhost-log-XXXXXX";
  // The file is unlinked at once, so it disappears when the last descriptor closes.
  file_ = ::mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed for the log capture");
  ::unlink(name);
  // Flushing first keeps text buffered before the capture from landing in the file.
  std::fflush(stderr);
  saved_ = ::dup(2);
  ::dup2(file_, 2);
}

LogCapture::~LogCapture() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  ::close(file_);
}

std::string LogCapture::text() const {
  std::fflush(stderr);
  std::string out;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread reads from offset 0 without moving the file offset that descriptor 2 shares.
    ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  // Lines must carry a date, a time with six fractional digits, a process name and "[pid:thread]"
  // before the message.
  static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \S+\[\d+:\d+\] (.*)$)");
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1]);
  }
  return out;
}

std::vector<std::string> linesFrom(const std::string& log, const std::string& marker) {
  std::vector<std::string> out;
  // When the last match has no newline after it, end is npos, so the substring runs to the end and
  // the search then stops.
  for (std::size_t at = 0; (at = log.find(marker, at)) != std::string::npos;) {
    std::size_t end = log.find('\n', at);
    out.push_back(log.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace test
