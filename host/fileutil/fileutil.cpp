/*
 * Works on files under the app's standard folders. Each public call first resolves its path: a
 * path under one of the root folders is kept as it is, and any other path is taken as relative to
 * Documents. Moving and copying first check the source, then clear the target and make its
 * parents, and a failed copy removes what it made. FolderLock holds an exclusive flock on a
 * folder's descriptor for the lock object's lifetime.
 */
#include "host/fileutil/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"

namespace fs = std::filesystem;

namespace host::fileutil {

std::string documentsPath() { return standardFolder(NSSearchPathDirectory::Documents); }

std::string resourcePath() { return NSBundle::mainBundle().resourcePath(); }

std::string pathInDocuments(const std::string& relative) {
  return stringByAppendingPathComponent(documentsPath(), relative);
}

std::vector<std::string> rootFolders() {
  return {
      standardFolder(NSSearchPathDirectory::ApplicationSupport),
      standardFolder(NSSearchPathDirectory::Caches),
      standardFolder(NSSearchPathDirectory::Documents),
      standardFolder(NSSearchPathDirectory::Library),
      resourcePath(),
      standardFolder(NSSearchPathDirectory::Temporary),
  };
}

std::string resolvePath(const std::string& path) {
  // The check is a plain text prefix: a path starting with the Caches folder's text is kept, while
  // "notes/a.txt", or an absolute path outside the roots, is appended to Documents.
  for (const auto& root : rootFolders())
    if (!root.empty() && path.starts_with(root)) return path;
  return pathInDocuments(path);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(resolvePath(path).c_str(), &st) == 0;
}

bool createFolder(const std::string& path) {
  std::error_code ec;
  fs::path p = resolvePath(path);
  // The error is ignored, and success is judged by whether a folder is there afterwards, so a
  // folder that already exists counts as success.
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

namespace {

enum class Keep { Files, Folders, All };

std::vector<std::string> list(const std::string& folder, Keep keep) {
  std::vector<std::string> out;
  std::string dir = resolvePath(folder);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = stringByAppendingPathComponent(dir, name);
    if (keep != Keep::All) {
      unsigned char type = e->d_type;
      // Some file systems report DT_UNKNOWN, so lstat supplies the type. A symlink, like any entry
      // that is neither a regular file nor a folder, is left out of both filtered lists.
      if (type == DT_UNKNOWN) {
        struct stat st;
        // An entry that has vanished since readdir is skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type != (keep == Keep::Files ? DT_REG : DT_DIR)) continue;
    }
    out.push_back(std::move(path));
  }
  ::closedir(d);
  return out;
}

// lstat does not follow links, so a dangling symlink still counts as an item.
bool itemAt(const fs::path& p) {
  struct stat st;
  // Anything but "no such item" counts as something in the way.
  return ::lstat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Removes what is at the target and makes its parents; false when the target
// stays in the way or the parents cannot be made.
bool clearTarget(const fs::path& target) {
  std::error_code ec;
  if (itemAt(target)) {
    // Removes whatever is at the target, files or whole folders alike.
    fs::remove_all(target, ec);
    if (ec || itemAt(target)) return false;
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    // The result is judged by whether the parent is a folder afterwards, so an existing parent is
    // fine.
    if (!fs::is_directory(target.parent_path(), ec)) return false;
  }
  return true;
}

bool copyResolved(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // copy_symlinks copies links as links rather than copying what they point to.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    // A half-made copy is not left behind under the target's name.
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> listFiles(const std::string& folder) { return list(folder, Keep::Files); }
std::vector<std::string> listFolders(const std::string& folder) { return list(folder, Keep::Folders); }
std::vector<std::string> listItems(const std::string& folder) { return list(folder, Keep::All); }

bool moveItem(const std::string& from, const std::string& to) {
  fs::path src = resolvePath(from), dst = resolvePath(to);
  // The source is checked first, so a missing source never clears the target.
  if (!itemAt(src) || !clearTarget(dst)) return false;
  if (std::rename(src.c_str(), dst.c_str()) == 0) return true;
  // Any failure other than a cross-device move ends the call here, possibly with the target
  // already cleared.
  if (errno != EXDEV) return false;
  // Across file systems a move is a copy followed by removing the source.
  if (!copyResolved(src, dst)) return false;
  std::error_code ec;
  fs::remove_all(src, ec);
  return !ec;
}

bool copyItem(const std::string& from, const std::string& to) {
  fs::path src = resolvePath(from), dst = resolvePath(to);
  if (!itemAt(src) || !clearTarget(dst)) return false;
  return copyResolved(src, dst);
}

bool removeItem(const std::string& path) {
  fs::path p = resolvePath(path);
  // Removing nothing returns false.
  if (!itemAt(p)) return false;
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec && !itemAt(p);
}

FolderLock::FolderLock(const std::string& folder) {
  const std::string path = resolvePath(folder);
  // O_DIRECTORY makes a plain file fail to open; O_CLOEXEC keeps the descriptor, and with it the
  // lock, out of child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  int rc;
  // Blocks until the lock is held, retrying when a signal interrupts the wait.
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    failure_ = "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  // fd_ is set only once the lock is held, so the destructor closes only a locked descriptor.
  fd_ = fd;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open folder drops the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace host::fileutil
