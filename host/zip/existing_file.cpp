/*
 * Opens the file under an entry's name only when its status says it may hold the entry's data,
 * then compares it chunk by chunk at increasing offsets.
 */
#include "host/zip/existing_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/foundation/file_io.h"

namespace host::zip {

Existing::Existing(int dest_fd, const std::string& name, std::uint64_t size) : size_(size) {
  struct stat before;
  if (::fstatat(dest_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    absent_ = errno == ENOENT;
    return;
  }
  if (!mayHold(before, size_)) return;
  // Reading leaves its access time alone: a file that stays gets no inode
  // update to write back.
  fd_.reset(::openat(dest_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME | O_CLOEXEC));
  if (!fd_) return;
  // Matching device and inode against the earlier lstat makes sure the file opened is the one that
  // was checked.
  if (::fstat(fd_.get(), &st_) != 0 || !mayHold(st_, size_) || st_.st_dev != before.st_dev ||
      st_.st_ino != before.st_ino)
    fd_.reset();
}

bool Existing::matches(const char* data, std::size_t n, char* scratch) {
  // A chunk reaching past the expected size, or a short read, counts as a mismatch.
  if (n > size_ - done_ || preadFull(fd_.get(), scratch, n, done_) != n) return false;
  done_ += n;
  return std::memcmp(scratch, data, n) == 0;
}

bool Existing::mayHold(const struct stat& st, std::uint64_t size) {
  // A regular file with one link, owned by this effective user, of exactly the entry's size.
  static const uid_t self = ::geteuid();
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == self && static_cast<std::uint64_t>(st.st_size) == size;
}

}  // namespace host::zip
