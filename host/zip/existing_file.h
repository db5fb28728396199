// The file already under an entry's name, checked against the entry's data.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/foundation/unique_fd.h"

namespace host::zip {

// The file under an entry's name, opened when it may already hold the entry's
// data: a regular file of ours, of the entry's size, that no other name shares
// (so that keeping it, or changing its mode, touches nothing elsewhere).
class Existing {
 public:
  Existing(int dest_fd, const std::string& name, std::uint64_t size);
  explicit operator bool() const { return static_cast<bool>(fd_); }
  bool absent() const { return absent_; }

  // Whether the file's next n bytes are data's; scratch holds n bytes.
  bool matches(const char* data, std::size_t n, char* scratch);

  // Whether every byte of the file compared equal.
  bool matchedWhole() const { return done_ == size_; }
  // The file as opened.
  const struct stat& status() const { return st_; }

  // Whether a file of this status may hold the data of an entry of this size.
  static bool mayHold(const struct stat& st, std::uint64_t size);

 private:
  UniqueFd fd_;
  bool absent_ = false;
  struct stat st_ {};
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

}  // namespace host::zip
