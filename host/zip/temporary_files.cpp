#include "host/zip/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace host::zip {

namespace {

constexpr std::string_view kTemporary = ".zx~";

// The process id that a mark (".zx~<pid>") or temporary name
// (".zx~<pid>~...") carries, or 0 for any other name.
pid_t ownerOf(std::string_view name) {
  if (!name.starts_with(kTemporary)) return 0;
  name.remove_prefix(kTemporary.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || pid <= 0 || end == name.data()) return 0;
  if (end != name.data() + name.size() && *end != '~') return 0;
  return pid;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Calls visit with each name in the folder at name below dir_fd (a folder's
// own descriptor may be passed with "."), and its descriptor; a folder that
// cannot be opened is passed over.
void forEachName(int dir_fd, const char* name, const std::function<void(int, const dirent&)>& visit) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    visit(::dirfd(dir), *d);
  }
  ::closedir(dir);
}

bool isFolder(int dir_fd, const dirent& d) {
  if (d.d_type != DT_UNKNOWN) return d.d_type == DT_DIR;
  struct stat st;
  return ::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes the temporary files of the dead processes from the folder and every
// folder below it, links not followed.
void removeTemporaries(int dir_fd, const char* name, const std::unordered_set<pid_t>& dead) {
  forEachName(dir_fd, name, [&](int fd, const dirent& d) {
    if (isFolder(fd, d)) return removeTemporaries(fd, d.d_name, dead);
    // A temporary name, not a mark: a "~" follows the id.
    std::string_view entry = d.d_name;
    if (dead.contains(ownerOf(entry)) && entry.find('~', kTemporary.size()) != std::string_view::npos)
      ::unlinkat(fd, d.d_name, 0);
  });
}

}  // namespace

std::string temporaryPrefix() { return std::string(kTemporary) + std::to_string(::getpid()) + "~"; }

ExtractionMark::ExtractionMark(int dest_fd)
    : dest_fd_(dest_fd), name_(std::string(kTemporary) + std::to_string(::getpid())) {
  // A link needs no descriptor, which may be the one resource that is short;
  // one that leads nowhere leads no walk of the tree in circles.
  made_ = ::symlinkat("extracting", dest_fd_, name_.c_str()) == 0;
}

ExtractionMark::~ExtractionMark() {
  if (made_) ::unlinkat(dest_fd_, name_.c_str(), 0);
}

void removeLeftovers(int dest_fd) {
  const pid_t self = ::getpid();
  std::unordered_set<pid_t> dead;
  forEachName(dest_fd, ".", [&](int, const dirent& d) {
    pid_t pid = ownerOf(d.d_name);
    if (pid != 0 && pid != self && !dead.contains(pid) && !running(pid)) dead.insert(pid);
  });
  if (dead.empty()) return;
  removeTemporaries(dest_fd, ".", dead);
  // The marks last: a clean-up that is cut short is taken up again.
  for (pid_t pid : dead) ::unlinkat(dest_fd, (std::string(kTemporary) + std::to_string(pid)).c_str(), 0);
}

}  // namespace host::zip
