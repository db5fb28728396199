#include "host/http/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/foundation/unique_fd.h"

namespace host::http {

int openByWalk(int dirfd, std::string_view relative, struct ::stat& st) {
  // Each component is looked at before it is opened, so that nothing but a
  // folder or a regular file is ever opened, and opened without following a
  // link in case it was swapped for one meanwhile.
  UniqueFd dir(::dup(dirfd));
  while (dir) {
    auto slash = relative.find('/');
    std::string name(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    struct stat seen {};
    if (::fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    const bool folder = S_ISDIR(seen.st_mode);
    if (!folder && (!S_ISREG(seen.st_mode) || !relative.empty())) return -1;
    UniqueFd next(::openat(dir.get(), name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY)));
    if (!next || ::fstat(next.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) return -1;
    if (relative.empty()) return next.release();
    dir.swap(next);
  }
  return -1;
}

int openBeneath(int dirfd, const std::string& relative, struct ::stat& st) {
  // Kernels before 5.6 lack openat2, and some sandboxes refuse it.
  static std::atomic<bool> unavailable{false};
  if (!unavailable.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    UniqueFd f(static_cast<int>(::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how)));
    if (f) {
      if (::fstat(f.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return -1;
      return f.release();
    }
    if (errno == ENOSYS || errno == EPERM) {
      unavailable.store(true, std::memory_order_relaxed);
    } else if (errno != EAGAIN) {  // EAGAIN: a rename raced the look-up; the walk settles it
      return -1;
    }
  }
  return openByWalk(dirfd, relative, st);
}

}  // namespace host::http
