/*
 * Loops pread until n bytes arrive, retrying on EINTR and stopping at end of file (zero) or any
 * other error; pread leaves the descriptor's file offset untouched.
 */
#include "host/foundation/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace host {

std::size_t preadFull(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace host
