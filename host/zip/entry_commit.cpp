#include "host/zip/entry_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/foundation/unique_fd.h"
#include "host/zip/zip_errors.h"

namespace host::zip {

namespace {

// A kept file takes the entry's mode and time. One that something outside
// the extraction replaced since it was compared is left to it, like a file
// that cannot be created.
bool fixKept(int dest_fd, const Entry& e, const Prepared& p, NSErrorRef& error) {
  UniqueFd fd(::openat(dest_fd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (!isResourceShortage(errno)) return true;
    error = systemError(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == p.dev &&
      st.st_ino == p.ino) {
    if ((st.st_mode & 07777) != fileMode(e)) ::fchmod(fd.get(), fileMode(e));
    setTime(fd.get(), e.mtime);
  }
  return true;
}

// A link is made under a temporary name and renamed over whatever is at its
// path, so that an existing file or link is replaced in one step.
bool makeLink(int dest_fd, const std::string& temp_prefix, const Entry& e, const Prepared& p, NSErrorRef& error) {
  auto slash = e.name.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : e.name.substr(0, slash + 1)) + temp_prefix + "link";
  ::unlinkat(dest_fd, temp.c_str(), 0);
  if (::symlinkat(p.link_target.c_str(), dest_fd, temp.c_str()) != 0) {
    int err = errno;
    error = isResourceShortage(err)
                ? systemError(err)
                : zipError(SymbolicLinkFailed,
                           ("failed to create symbolic link at " + e.name + ": " + std::strerror(err)).c_str());
    return false;
  }
  if (::renameat(dest_fd, temp.c_str(), dest_fd, e.name.c_str()) == 0) return true;
  // An empty folder in the way is removed; anything more is left alone.
  if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
      ::unlinkat(dest_fd, e.name.c_str(), AT_REMOVEDIR) == 0 &&
      ::renameat(dest_fd, temp.c_str(), dest_fd, e.name.c_str()) == 0)
    return true;
  int err = errno;
  ::unlinkat(dest_fd, temp.c_str(), 0);
  error =
      zipError(SymbolicLinkFailed,
               ("failed to remove the item in the way of symbolic link " + e.name + ": " + std::strerror(err)).c_str());
  return false;
}

}  // namespace

bool commitEntry(int dest_fd, const std::string& temp_prefix, const Entry& e, const Prepared& p, NSErrorRef& error) {
  switch (p.state.load()) {
    case Prepared::Stop: error = p.error; return false;
    case Prepared::Ready: break;
    case Prepared::Kept: return p.fix ? fixKept(dest_fd, e, p, error) : true;
    default: return true;
  }
  if (e.kind == Kind::File) {
    // A file already there is unlinked first: renaming over it would make the
    // file system flush the new file's data on the spot (ext4's replace-via-
    // rename heuristic), which makes every later start slow.
    // (A folder there is not unlinked: that needs AT_REMOVEDIR.) Whatever came
    // there since a look that found the name free is still replaced, only
    // without that care.
    if (!p.name_free) ::unlinkat(dest_fd, e.name.c_str(), 0);
    if (::renameat(dest_fd, p.temp.c_str(), dest_fd, e.name.c_str()) == 0) return true;
    int err = errno;
    ::unlinkat(dest_fd, p.temp.c_str(), 0);
    if (isResourceShortage(err)) {
      error = systemError(err);
      return false;
    }
    return true;  // a folder or the like in the way: skipped
  }
  if (e.kind == Kind::Link) return makeLink(dest_fd, temp_prefix, e, p, error);
  return true;
}

void rollBackAfter(int dest_fd, const std::vector<Prepared>& prepared, std::size_t stop) {
  for (std::size_t i = prepared.size() - 1; i > stop; --i) {
    const Prepared& p = prepared[i];
    if (!p.temp.empty()) ::unlinkat(dest_fd, p.temp.c_str(), 0);
    for (auto it = p.created.rbegin(); it != p.created.rend(); ++it) ::unlinkat(dest_fd, it->c_str(), AT_REMOVEDIR);
  }
}

void setFolderTimes(int dest_fd, const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    if (e.kind != Kind::Folder) continue;
    struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
    struct stat folder;
    if (::fstatat(dest_fd, e.name.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(folder.st_mode))
      ::utimensat(dest_fd, e.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace host::zip
