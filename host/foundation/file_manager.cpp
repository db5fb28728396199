/*
 * Implements NSFileManager and two NSString file helpers directly on POSIX calls and
 * std::filesystem, turning each errno into a Cocoa-domain NSError whose code and text are chosen
 * by readFailure, copyFailure or an inline switch. Errors go only through the optional
 * out-pointer, so every public method also signals failure through its return value. Copying
 * checks the source, a free target and an existing parent before copyTree walks the source
 * recursively. A failed copy removes its partial result. The shared manager and the class
 * registration are process-wide statics.
 */
#include "host/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/foundation/bundle.h"
#include "host/foundation/unique_fd.h"
#include "host/foundation/url.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// The item's name as the platform's messages quote it.
std::string quotedName(std::string_view path) { return "\u201c" + lastPathComponent(path) + "\u201d"; }

// A null error pointer means the caller wants no details; the failure is then seen only through
// the method's return value.
void fail(NSErrorRef* error, long code, std::string message) {
  if (error) *error = NSError::make(NSCocoaErrorDomain, code, std::move(message));
}

// lstat does not follow a final link, so a dangling symbolic link still counts as an item here,
// unlike fileExistsAtPath.
bool itemAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A bare name such as "file.txt" has no parent part, so the working directory "." is named
// instead; "/x" gives "/".
std::string parentOf(const std::string& path) {
  std::string parent = stringByDeletingLastPathComponent(path);
  return parent.empty() ? "." : parent;
}

// A failed read of the item at path, by errno.
void readFailure(NSErrorRef* error, int err, const std::string& path, bool folder) {
  // ENOENT gets folder- or file-specific wording, and EACCES and EPERM share the permission text.
  // Any other errno is reported as unknown, with the system's own message appended.
  switch (err) {
    case ENOENT:
      fail(error, NSFileReadNoSuchFileError,
           folder ? "The folder " + quotedName(path) + " doesn\u2019t exist."
                  : "The file " + quotedName(path) + " couldn\u2019t be opened because there is no such file.");
      return;
    case EACCES:
    case EPERM:
      fail(error, NSFileReadNoPermissionError,
           "The file " + quotedName(path) +
               " couldn\u2019t be opened because you don\u2019t have permission to view it.");
      return;
    default:
      fail(error, NSFileReadUnknownError,
           "The file " + quotedName(path) + " couldn\u2019t be opened. (" + std::generic_category().message(err) + ")");
  }
}

void copyFailure(NSErrorRef* error, int err, const std::string& from, const std::string& to) {
  // Messages name the source and the folder meant to hold the target: copying to "/a/b.txt" names
  // "a" as the destination.
  std::string what = quotedName(from), where = quotedName(parentOf(to));
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      fail(
          error, NSFileNoSuchFileError,
          what + " couldn\u2019t be copied to " + where +
              " because either the former doesn\u2019t exist, or the folder containing the latter doesn\u2019t exist.");
      return;
    case EEXIST:
      fail(error, NSFileWriteFileExistsError,
           what + " couldn\u2019t be copied to " + where + " because an item with the same name already exists.");
      return;
    case EACCES:
    case EPERM:
    case EROFS:
      fail(error, NSFileWriteNoPermissionError,
           what + " couldn\u2019t be copied because you don\u2019t have permission to access " + where + ".");
      return;
    case ENOSPC:
    case EDQUOT:
      fail(error, NSFileWriteOutOfSpaceError,
           what + " couldn\u2019t be copied to " + where + " because there isn\u2019t enough space.");
      return;
    default:
      fail(error, NSFileWriteUnknownError,
           what + " couldn\u2019t be copied to " + where + ". (" + std::generic_category().message(err) + ")");
  }
}

// Copies one item whose target is known to be free. Returns 0 or an errno.
int copyTree(const std::string& from, const std::string& to) {
  struct stat st;
  // The source's own type is taken without following a final link, so links are reproduced rather
  // than their targets copied.
  if (::lstat(from.c_str(), &st) != 0) return errno;
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) {
    fs::copy_symlink(from, to, ec);
  } else if (S_ISREG(st.st_mode)) {
    // Without copy options, copy_file reports an error instead of overwriting, which keeps the
    // free-target precondition.
    fs::copy_file(from, to, fs::copy_options::none, ec);
  } else if (S_ISDIR(st.st_mode)) {
    // The new folder gets the source's permission and special bits, reduced by the umask, before
    // its contents are copied into it.
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) return errno;
    DIR* d = ::opendir(from.c_str());
    if (!d) return errno;
    int err = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      // readdir also lists the folder itself and its parent; recursing into either would never
      // end.
      if (name == "." || name == "..") continue;
      err = copyTree(stringByAppendingPathComponent(from, name), stringByAppendingPathComponent(to, name));
      // The first failing entry ends the walk, and what was copied so far stays for the caller to
      // deal with.
      if (err) break;
    }
    ::closedir(d);
    return err;
  } else if (S_ISFIFO(st.st_mode)) {
    if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return errno;
  } else {
    return ENOTSUP;  // sockets and devices are not copied
  }
  // Only the link and regular-file branches report through ec; the other branches have already
  // returned or made a FIFO with mkfifo.
  return ec ? ec.value() : 0;
}

}  // namespace

NSStringRef fileType(const std::shared_ptr<NSDictionary>& attributes) {
  // A missing dictionary, a missing entry or an entry that is not a string all give none.
  if (!attributes) return nullptr;
  return std::dynamic_pointer_cast<NSString>(attributes->objectForKeyedSubscript(NSFileType));
}

std::shared_ptr<NSFileManager> NSFileManager::defaultManager() {
  // One manager for the whole process, made on the first call.
  static const auto manager = std::make_shared<NSFileManager>();
  return manager;
}

std::shared_ptr<NSArray> NSFileManager::contentsOfDirectoryAtPath(const std::string& path, NSErrorRef* error) {
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    readFailure(error, errno, path, true);
    return nullptr;
  }
  std::vector<id> names;
  // readdir returns null both at the end and on an error. Clearing errno before each call tells
  // the two apart: zero after the loop means the end was reached.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The names are bare and are not joined to the folder's path.
    if (name != "." && name != "..") names.push_back(NSString::make(std::string(name)));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  // A read error discards the partial listing and is reported as a folder read failure.
  if (err) {
    readFailure(error, err, path, true);
    return nullptr;
  }
  return NSArray::arrayWithObjects(std::move(names));
}

bool NSFileManager::fileExistsAtPath(const std::string& path) {
  struct stat st;
  // The empty path gives false without a system call.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool NSFileManager::removeItemAtPath(const std::string& path, NSErrorRef* error) {
  // Checking with lstat first lets a missing item, or a path through a non-folder (ENOTDIR), get
  // the no-such-file error before anything is removed.
  if (!itemAt(path)) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      fail(error, NSFileNoSuchFileError, quotedName(path) + " couldn\u2019t be removed because it doesn\u2019t exist.");
    else
      fail(error, NSFileWriteUnknownError,
           quotedName(path) + " couldn\u2019t be removed. (" + std::generic_category().message(err) + ")");
    return false;
  }
  std::error_code ec;
  // remove_all deletes a symbolic link itself, never what it points to.
  fs::remove_all(path, ec);
  if (!ec) return true;
  // Permission and read-only errors at any depth map to the no-permission code; everything else is
  // unknown, with the library's message.
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system)
    fail(error, NSFileWriteNoPermissionError,
         quotedName(path) + " couldn\u2019t be removed because you don\u2019t have permission to access it.");
  else
    fail(error, NSFileWriteUnknownError, quotedName(path) + " couldn\u2019t be removed. (" + ec.message() + ")");
  return false;
}

std::shared_ptr<NSDictionary> NSFileManager::attributesOfItemAtPath(const std::string& path, NSErrorRef* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    readFailure(error, errno, path, false);
    return nullptr;
  }
  // A FIFO matches none of these tests and is reported as NSFileTypeUnknown.
  const char* type = S_ISDIR(st.st_mode)    ? NSFileTypeDirectory
                     : S_ISREG(st.st_mode)  ? NSFileTypeRegular
                     : S_ISLNK(st.st_mode)  ? NSFileTypeSymbolicLink
                     : S_ISSOCK(st.st_mode) ? NSFileTypeSocket
                     : S_ISCHR(st.st_mode)  ? NSFileTypeCharacterSpecial
                     : S_ISBLK(st.st_mode)  ? NSFileTypeBlockSpecial
                                            : NSFileTypeUnknown;
  // The dictionary holds the type alone: no size, dates or permissions.
  return NSDictionary::dictionaryWithObjects({{NSFileType, NSString::make(type)}});
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to, NSErrorRef* error) {
  struct stat st;
  // A dangling link is still a valid source, since only the link itself needs to exist.
  if (::lstat(from.c_str(), &st) != 0) {
    readFailure(error, errno, from, false);
    return false;
  }
  // The check uses lstat, so even a dangling link at the target blocks the copy with EEXIST.
  if (itemAt(to)) {
    copyFailure(error, EEXIST, from, to);
    return false;
  }
  struct stat parent;
  // Unlike the target check, stat follows links here, so a parent that is a link to a folder is
  // accepted; anything else is reported as a missing folder.
  if (::stat(parentOf(to).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
    copyFailure(error, ENOENT, from, to);
    return false;
  }
  if (int err = copyTree(from, to)) {
    // Whatever part of the copy was made does not stay under the target's name.
    std::error_code ignored;
    // On EEXIST the item at the target is left in place, as it may not be one this call made; any
    // other error removes the partial tree.
    if (err != EEXIST) fs::remove_all(to, ignored);
    copyFailure(error, err, from, to);
    return false;
  }
  return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, NSErrorRef* error) {
  std::error_code ec;
  if (intermediates) {
    fs::create_directories(path, ec);
    // Success needs both no error and a folder at the end of the path; anything else falls through
    // to the shared error mapping.
    if (!ec && fs::is_directory(path, ec)) return true;
  } else if (::mkdir(path.c_str(), 0777) == 0) {
    return true;
  } else {
    ec.assign(errno, std::generic_category());
  }
  // No error code but no folder at the path, such as a file already there, is reported as EEXIST.
  int err = ec ? ec.value() : EEXIST;
  // Messages name the intended parent: for "/data/new" the folder is "data".
  std::string folder = quotedName(parentOf(path));
  switch (err) {
    case EEXIST:
      fail(error, NSFileWriteFileExistsError,
           "The file " + quotedName(path) + " couldn\u2019t be saved in the folder " + folder +
               " because a file with the same name already exists.");
      break;
    case ENOENT:
    case ENOTDIR: fail(error, NSFileNoSuchFileError, "The folder " + folder + " doesn\u2019t exist."); break;
    case EACCES:
    case EPERM:
    case EROFS:
      fail(error, NSFileWriteNoPermissionError,
           "You don\u2019t have permission to save the file " + quotedName(path) + " in the folder " + folder + ".");
      break;
    default:
      fail(error, NSFileWriteUnknownError,
           "The file " + quotedName(path) + " couldn\u2019t be saved. (" + std::generic_category().message(err) + ")");
  }
  return false;
}

std::string stringByResolvingSymlinksInPath(const std::string& path) {
  // The empty path comes back unchanged rather than turning into the working directory.
  if (path.empty()) return path;
  std::error_code ec;
  // weakly_canonical resolves links and dot parts in the leading part that exists and normalizes
  // the rest lexically; any error returns the input untouched.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path;
  std::string out = resolved.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

NSStringRef stringWithContentsOfFile(const std::string& path) {
  // UniqueFd closes the descriptor on every return; O_CLOEXEC keeps it out of child processes.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return nullptr;
  const int fd = file.get();
  struct stat st;
  std::string bytes;
  // A folder can be opened read-only, so it is refused here before any read.
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  char buffer[65536];
  while (ok) {
    // Reads in 64 KiB chunks until read returns zero. EINTR retries, and a negative result fails
    // the whole read.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  file.reset();
  // A read error or invalid UTF-8 gives none rather than partial or altered text.
  if (!ok || !isValidUTF8(bytes)) return nullptr;
  return NSString::make(std::move(bytes));
}

std::shared_ptr<NSArray> NSFileManager::URLsForDirectory(std::uint64_t directory, std::uint64_t domains) {
  // Domains are a bit mask; without the user bit nothing matches, whatever other bits are set.
  if (!(domains & NSUserDomainMask)) return NSArray::arrayWithObjects({});
  NSSearchPathDirectory which;
  switch (directory) {
    case NSDocumentDirectory: which = NSSearchPathDirectory::Documents; break;
    case NSLibraryDirectory: which = NSSearchPathDirectory::Library; break;
    case NSApplicationSupportDirectory: which = NSSearchPathDirectory::ApplicationSupport; break;
    case NSCachesDirectory: which = NSSearchPathDirectory::Caches; break;
    default: return NSArray::arrayWithObjects({});
  }
  // The URL is made even when the folder does not exist yet.
  return NSArray::arrayWithObjects({NSURL::fileURLWithPath(standardFolder(which))});
}

// Registered during static initialization; only defaultManager and URLsForDirectory:inDomains: are
// exposed to the runtime here.
static const bool registered =
    ClassBuilder::make<NSFileManager>("NSFileManager")
        .classMethod("defaultManager", "@16@0:8", &NSFileManager::defaultManager)
        .method("URLsForDirectory:inDomains:", "@32@0:8Q16Q24", &NSFileManager::URLsForDirectory)
        .commit();

}  // namespace host
