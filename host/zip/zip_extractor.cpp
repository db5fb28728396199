#include "host/zip/zip_extractor.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace host::zip {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMaxLinkTarget = 4096;

NSErrorRef zipError(long code, const char* message) { return NSError::make(ZipErrorDomain, code, message); }

NSErrorRef systemError(int err) { return NSError::make(NSPOSIXErrorDomain, err, std::strerror(err)); }

// Creating a file for these reasons stops the extraction; any other reason
// skips the entry.
bool isResourceShortage(int err) { return err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE; }

enum class Kind { File, Folder, Link, Skip, Broken };

struct Entry {
  std::string name;  // normalised, relative to the destination, no trailing "/"
  Kind kind = Kind::Skip;
  unz64_file_pos pos{};
  mode_t mode = 0644;
  std::time_t mtime = 0;
  // Stored entries are copied straight from the archive: where their data
  // starts, how long it is and its checksum. -1 for the others.
  std::int64_t data_offset = -1;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool unopenable = false;  // its data could not be located
};

// Backslashes become "/", and "." and ".." resolve as if below a root.
std::string normalise(std::string raw) {
  std::replace(raw.begin(), raw.end(), '\\', '/');
  std::vector<std::string_view> parts;
  std::string_view rest = raw;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The modification time: the extended timestamp field when present (UTC),
// else the DOS date, which is local time.
std::time_t entryTime(const unz_file_info64& info, const unsigned char* extra, std::size_t extra_len) {
  std::size_t at = 0;
  while (at + 4 <= extra_len) {
    unsigned tag = extra[at] | extra[at + 1] << 8;
    std::size_t len = extra[at + 2] | extra[at + 3] << 8;
    const unsigned char* data = extra + at + 4;
    if (at + 4 + len > extra_len) break;
    if (tag == 0x5455 && len >= 5 && (data[0] & 1)) {
      return static_cast<std::time_t>(static_cast<std::int32_t>(
          std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16 |
          std::uint32_t(data[4]) << 24));
    }
    at += 4 + len;
  }
  std::tm tm{};
  tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
  tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The outcome of the part of an entry that can run ahead of archive order.
struct Prepared {
  enum State { Pending, Ready, Skipped, Stop };
  std::atomic<int> state{Pending};
  std::string temp;                  // the fully written file, or empty
  std::string link_target;           // a link's content
  std::vector<std::string> created;  // folders this entry made, in order
  NSErrorRef error;                  // for Stop; none for a plain read failure
};

class Extraction {
 public:
  Extraction(int dest_fd, int data_fd, const std::string& archive, std::vector<Entry>& entries)
      : dest_fd_(dest_fd),
        data_fd_(data_fd),
        temp_prefix_(".zx~" + std::to_string(::getpid()) + "~"),
        archive_(archive),
        entries_(entries),
        prepared_(entries.size()) {}

  // Runs every entry; returns the index of the entry that stopped, or size().
  std::size_t run(unsigned threads, NSErrorRef& error) {
    parallel_ = threads > 1 && entries_.size() >= 64 && !orderMatters();
    std::size_t stop = entries_.size();
    if (!parallel_) {
      Worker w(*this);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        w.prepare(i);
        if (!commit(i, error)) {
          stop = i;
          break;
        }
        // A file or link committed here may sit where a folder was known.
        if (entries_[i].kind != Kind::Folder) w.forget(entries_[i].name);
      }
      return stop;
    }

    // Workers write entries ahead under temporary names; whichever worker
    // finishes the entry at the commit frontier puts it and every following
    // finished entry in place, in archive order.
    auto work = [this] {
      Worker w(*this);
      for (;;) {
        std::size_t i = next_.fetch_add(1);
        if (i >= entries_.size()) break;
        if (i > first_stop_.load()) continue;  // after a stop: left unwritten
        w.prepare(i);
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (stopped_) {
      error = stop_error_;
      stop = frontier_;
      rollBackAfter(stop);
    }
    return stop;
  }

 private:
  // One reader of the archive with its own handle, buffer and folder cache.
  class Worker {
   public:
    explicit Worker(Extraction& x) : x_(x), buffer_(kBufferSize) {}
    ~Worker() {
      if (zip_) unzClose(zip_);
    }

    void forget(const std::string& path) {
      std::erase_if(known_, [&](const std::string& d) {
        return d == path || (d.size() > path.size() && d.starts_with(path) && d[path.size()] == '/');
      });
    }

    void prepare(std::size_t i) {
      const Entry& e = x_.entries_[i];
      Prepared& p = x_.prepared_[i];
      switch (e.kind) {
        case Kind::Skip:
          return x_.finish(i, Prepared::Skipped);
        case Kind::Broken:
          p.error = zipError(FileInfoNotLoadable, "failed to retrieve info for file");
          return x_.finish(i, Prepared::Stop);
        case Kind::Folder: {
          int err = makeFolders(e.name, p.created);
          if (err < 0) return x_.finish(i, Prepared::Skipped);
          if (err > 0 && isResourceShortage(err)) {
            p.error = systemError(err);
            return x_.finish(i, Prepared::Stop);
          }
          return x_.finish(i, err == 0 ? Prepared::Ready : Prepared::Skipped);
        }
        case Kind::File:
        case Kind::Link:
          return x_.finish(i, prepareData(i, e, p));
      }
    }

   private:
    // Makes every folder of a relative path, checking that each one that is
    // already there is a real folder. 0 on success, -1 when the path passes
    // through a link or something else that is no folder, else the errno.
    int makeFolders(const std::string& rel, std::vector<std::string>& created) {
      std::size_t from = 0;
      for (;;) {
        std::size_t slash = rel.find('/', from);
        std::string prefix = rel.substr(0, slash);
        if (!known_.contains(prefix)) {
          struct stat st;
          if (::fstatat(x_.dest_fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(st.st_mode)) return -1;
          } else if (errno != ENOENT) {
            return errno;
          } else if (::mkdirat(x_.dest_fd_, prefix.c_str(), 0755) == 0) {
            created.push_back(prefix);
          } else if (errno == EEXIST) {
            // Another worker made it meanwhile; it must be a folder.
            if (::fstatat(x_.dest_fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
              return -1;
          } else {
            return errno;
          }
          known_.insert(prefix);
        }
        if (slash == std::string::npos) return 0;
        from = slash + 1;
      }
    }

    int prepareData(std::size_t i, const Entry& e, Prepared& p) {
      if (e.unopenable) {
        p.error = zipError(FailedOpenFileInZip, "failed to open file in zip file");
        return Prepared::Stop;
      }
      if (e.data_offset >= 0 && e.kind == Kind::File) return prepareStored(i, e, p);
      if (!zip_ && !open_errno_) {
        errno = 0;
        zip_ = unzOpen64(x_.archive_.c_str());
        if (!zip_) open_errno_ = errno ? errno : EIO;
      }
      if (!zip_) {
        // The archive opened once already: failing now is a lack of descriptors.
        p.error = isResourceShortage(open_errno_) ? systemError(open_errno_)
                                                  : zipError(FailedOpenFileInZip, "failed to open file in zip file");
        return Prepared::Stop;
      }
      if (unzGoToFilePos64(zip_, &e.pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK) {
        p.error = zipError(FailedOpenFileInZip, "failed to open file in zip file");
        return Prepared::Stop;
      }
      auto slash = e.name.rfind('/');
      std::string folder = slash == std::string::npos ? std::string() : e.name.substr(0, slash);
      if (!folder.empty()) {
        int err = makeFolders(folder, p.created);
        if (err != 0) {
          unzCloseCurrentFile(zip_);
          if (err > 0 && isResourceShortage(err)) {
            p.error = systemError(err);
            return Prepared::Stop;
          }
          return Prepared::Skipped;
        }
      }

      if (e.kind == Kind::Link) {
        std::string target;
        int n;
        while ((n = unzReadCurrentFile(zip_, buffer_.data(), static_cast<unsigned>(buffer_.size()))) > 0) {
          target.append(buffer_.data(), static_cast<std::size_t>(n));
          if (target.size() > kMaxLinkTarget) break;
        }
        int closed = unzCloseCurrentFile(zip_);
        if (n < 0) return Prepared::Stop;
        if (closed == UNZ_CRCERROR) {
          p.error = zipError(FileInfoNotLoadable, "crc check failed for file");
          return Prepared::Stop;
        }
        if (target.empty() || target.size() > kMaxLinkTarget || target.find('\0') != std::string::npos) {
          p.error = zipError(SymbolicLinkFailed, "failed to create symbolic link: the link's target is not valid");
          return Prepared::Stop;
        }
        p.link_target = std::move(target);
        return Prepared::Ready;
      }

      std::string temp;
      int fd = createTemp(i, folder, temp, p);
      if (fd < 0) {
        unzCloseCurrentFile(zip_);
        return fd == -1 ? Prepared::Stop : Prepared::Skipped;
      }

      bool written = true;
      int n;
      while ((n = unzReadCurrentFile(zip_, buffer_.data(), static_cast<unsigned>(buffer_.size()))) > 0) {
        if (!writeAll(fd, buffer_.data(), static_cast<std::size_t>(n))) {
          written = false;
          break;
        }
      }
      int closed = unzCloseCurrentFile(zip_);
      if (written) {
        ::fchmod(fd, (e.mode & 0777) | S_IRUSR | S_IWUSR);
        struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
        ::futimens(fd, times);
      }
      if (::close(fd) != 0) written = false;

      if (written && n >= 0 && closed != UNZ_CRCERROR) {
        p.temp = std::move(temp);
        return Prepared::Ready;
      }
      ::unlinkat(x_.dest_fd_, temp.c_str(), 0);
      if (!written) p.error = zipError(FileWriteFailed, "Failed to write file (check your free space)");
      else if (n >= 0) p.error = zipError(FileInfoNotLoadable, "crc check failed for file");
      return Prepared::Stop;
    }

    // The entry's folders and a fresh temporary file beside its final name.
    // Returns the descriptor, -1 to stop (p.error set) or -2 to skip.
    int createTemp(std::size_t i, const std::string& folder, std::string& temp, Prepared& p) {
      temp = (folder.empty() ? std::string() : folder + "/") + x_.temp_prefix_ + std::to_string(i);
      int fd = ::openat(x_.dest_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) {
        // Left over from an extraction that did not finish.
        ::unlinkat(x_.dest_fd_, temp.c_str(), 0);
        fd = ::openat(x_.dest_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      }
      if (fd >= 0) return fd;
      int err = errno;
      if (!isResourceShortage(err)) return -2;
      p.error = systemError(err);
      return -1;
    }

    // A stored file: its bytes go from the archive to the file in large reads,
    // checked against the archive's checksum, without the reader's small buffer.
    int prepareStored(std::size_t i, const Entry& e, Prepared& p) {
      auto slash = e.name.rfind('/');
      std::string folder = slash == std::string::npos ? std::string() : e.name.substr(0, slash);
      if (!folder.empty()) {
        int err = makeFolders(folder, p.created);
        if (err != 0) {
          if (err > 0 && isResourceShortage(err)) {
            p.error = systemError(err);
            return Prepared::Stop;
          }
          return Prepared::Skipped;
        }
      }
      std::string temp;
      int fd = createTemp(i, folder, temp, p);
      if (fd < 0) return fd == -1 ? Prepared::Stop : Prepared::Skipped;

      bool written = true, readable = true;
      uLong crc = crc32(0, nullptr, 0);
      std::uint64_t done = 0;
      while (done < e.size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), e.size - done));
        ssize_t got = ::pread(x_.data_fd_, buffer_.data(), want, static_cast<off_t>(e.data_offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          readable = false;
          break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(got));
        if (!writeAll(fd, buffer_.data(), static_cast<std::size_t>(got))) {
          written = false;
          break;
        }
        done += static_cast<std::uint64_t>(got);
      }
      if (written && readable) {
        if ((e.mode | S_IRUSR | S_IWUSR) != 0600) ::fchmod(fd, (e.mode & 0777) | S_IRUSR | S_IWUSR);
        struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
        ::futimens(fd, times);
      }
      if (::close(fd) != 0) written = false;
      if (written && readable && crc == e.crc) {
        p.temp = std::move(temp);
        return Prepared::Ready;
      }
      ::unlinkat(x_.dest_fd_, temp.c_str(), 0);
      if (!written) p.error = zipError(FileWriteFailed, "Failed to write file (check your free space)");
      else if (readable) p.error = zipError(FileInfoNotLoadable, "crc check failed for file");
      return Prepared::Stop;
    }

    static bool writeAll(int fd, const char* data, std::size_t size) {
      while (size > 0) {
        ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<std::size_t>(w);
      }
      return true;
    }

    Extraction& x_;
    unzFile zip_ = nullptr;
    int open_errno_ = 0;
    std::vector<char> buffer_;
    std::unordered_set<std::string> known_;  // folders checked to be real folders
  };

  // Running ahead is safe only when no entry changes a folder that another
  // entry's path goes through: a file or link whose name is, or lies above, a
  // folder of another entry (or a link through which a later entry would pass).
  bool orderMatters() const {
    std::unordered_set<std::string_view> leaves;
    for (const auto& e : entries_)
      if (e.kind == Kind::File || e.kind == Kind::Link) leaves.insert(e.name);
    for (const auto& e : entries_) {
      if (e.kind == Kind::Skip) continue;
      std::string_view name = e.name;
      if (e.kind == Kind::Folder && leaves.contains(name)) return true;
      for (std::size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1))
        if (leaves.contains(name.substr(0, at))) return true;
    }
    return false;
  }

  // Records an entry's outcome. One thread at a time is the committer; the
  // others hand their entries over and go back to writing.
  void finish(std::size_t i, int state) {
    if (state == Prepared::Stop) lowerStop(i);
    std::unique_lock lock(mutex_);
    prepared_[i].state.store(state);
    if (!parallel_ || committing_) return;
    committing_ = true;
    while (!stopped_ && frontier_ < entries_.size() && prepared_[frontier_].state.load() != Prepared::Pending) {
      std::size_t at = frontier_;
      lock.unlock();
      NSErrorRef error;
      bool ok = commit(at, error);
      lock.lock();
      if (!ok) {
        stopped_ = true;
        stop_error_ = error;
        lowerStop(at);
        break;
      }
      ++frontier_;
    }
    committing_ = false;
  }

  void lowerStop(std::size_t i) {
    std::size_t cur = first_stop_.load();
    while (i < cur && !first_stop_.compare_exchange_weak(cur, i)) {
    }
  }

  // Puts the prepared entry in place, in archive order. False stops.
  bool commit(std::size_t i, NSErrorRef& error) {
    Prepared& p = prepared_[i];
    const Entry& e = entries_[i];
    switch (p.state.load()) {
      case Prepared::Stop:
        error = p.error;
        return false;
      case Prepared::Ready:
        break;
      default:
        return true;
    }
    if (e.kind == Kind::File) {
      // A file already there is unlinked first: renaming over it would make the
      // file system flush the new file's data on the spot (ext4's replace-via-
      // rename heuristic), which makes every later start slow.
      // (A folder there is not unlinked: that needs AT_REMOVEDIR.)
      ::unlinkat(dest_fd_, e.name.c_str(), 0);
      if (::renameat(dest_fd_, p.temp.c_str(), dest_fd_, e.name.c_str()) == 0) return true;
      int err = errno;
      ::unlinkat(dest_fd_, p.temp.c_str(), 0);
      if (isResourceShortage(err)) {
        error = systemError(err);
        return false;
      }
      return true;  // a folder or the like in the way: skipped
    }
    if (e.kind == Kind::Link) return makeLink(e, p, error);
    return true;
  }

  // A link is made under a temporary name and renamed over whatever is at its
  // path, so that an existing file or link is replaced in one step.
  bool makeLink(const Entry& e, const Prepared& p, NSErrorRef& error) {
    auto slash = e.name.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : e.name.substr(0, slash + 1)) + temp_prefix_ +
                       "link";
    ::unlinkat(dest_fd_, temp.c_str(), 0);
    if (::symlinkat(p.link_target.c_str(), dest_fd_, temp.c_str()) != 0) {
      int err = errno;
      error = isResourceShortage(err) ? systemError(err)
                                      : zipError(SymbolicLinkFailed, ("failed to create symbolic link at " + e.name +
                                                                      ": " + std::strerror(err))
                                                                         .c_str());
      return false;
    }
    if (::renameat(dest_fd_, temp.c_str(), dest_fd_, e.name.c_str()) == 0) return true;
    // An empty folder in the way is removed; anything more is left alone.
    if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && ::unlinkat(dest_fd_, e.name.c_str(), AT_REMOVEDIR) == 0 &&
        ::renameat(dest_fd_, temp.c_str(), dest_fd_, e.name.c_str()) == 0)
      return true;
    int err = errno;
    ::unlinkat(dest_fd_, temp.c_str(), 0);
    error = zipError(SymbolicLinkFailed,
                     ("failed to remove the item in the way of symbolic link " + e.name + ": " + std::strerror(err))
                         .c_str());
    return false;
  }

  // Nothing of the entries after a stop stays: their written files go, and so
  // do the folders they made when nothing else came to live in them.
  void rollBackAfter(std::size_t stop) {
    for (std::size_t i = entries_.size() - 1; i > stop; --i) {
      Prepared& p = prepared_[i];
      if (!p.temp.empty()) ::unlinkat(dest_fd_, p.temp.c_str(), 0);
      for (auto it = p.created.rbegin(); it != p.created.rend(); ++it) ::unlinkat(dest_fd_, it->c_str(), AT_REMOVEDIR);
    }
  }

  int dest_fd_;
  int data_fd_;
  std::string temp_prefix_;
  const std::string& archive_;
  std::vector<Entry>& entries_;
  std::vector<Prepared> prepared_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_stop_{SIZE_MAX};
  bool parallel_ = false;
  std::mutex mutex_;  // guards the commit frontier
  std::size_t frontier_ = 0;
  bool committing_ = false;
  bool stopped_ = false;
  NSErrorRef stop_error_;
};

// Reads the central directory into entries. A record that cannot be read ends
// the list with a Broken entry, so that the entries before it still go out.
void scan(unzFile zip, std::vector<Entry>& entries) {
  std::vector<char> name(65536);
  std::vector<unsigned char> extra(65536);
  for (;;) {
    unz_file_info64 info{};
    Entry e;
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size() - 1, extra.data(), extra.size(), nullptr, 0) !=
            UNZ_OK ||
        unzGetFilePos64(zip, &e.pos) != UNZ_OK) {
      e.kind = Kind::Broken;
      entries.push_back(std::move(e));
      return;
    }
    std::string raw(name.data());
    std::replace(raw.begin(), raw.end(), '\\', '/');
    e.name = normalise(raw);
    std::uint32_t unix_mode = (info.version >> 8) == 3 ? static_cast<std::uint32_t>(info.external_fa >> 16) : 0;
    bool folder = raw.ends_with('/') || (info.external_fa & 0x10) || S_ISDIR(unix_mode);
    if (raw.starts_with("__MACOSX/") || e.name.empty() || e.name.starts_with("__MACOSX/")) {
      e.kind = Kind::Skip;
    } else if (folder) {
      e.kind = Kind::Folder;
    } else if (S_ISLNK(unix_mode)) {
      e.kind = Kind::Link;
    } else {
      e.kind = Kind::File;
    }
    if (unix_mode & 0777) e.mode = unix_mode & 0777;
    else if (info.external_fa & 0x01) e.mode = 0444;
    e.mtime = entryTime(info, extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size()));
    if (e.kind == Kind::File && info.compression_method == 0 && !(info.flag & 1) &&
        info.compressed_size == info.uncompressed_size) {
      // Opening the entry reads its local header: that gives where its data is.
      if (unzOpenCurrentFile(zip) == UNZ_OK) {
        e.data_offset = static_cast<std::int64_t>(unzGetCurrentFileZStreamPos64(zip));
        unzCloseCurrentFile(zip);
        e.size = info.uncompressed_size;
        e.crc = static_cast<std::uint32_t>(info.crc);
      } else {
        e.unopenable = true;
      }
    }
    entries.push_back(std::move(e));
    int next = unzGoToNextFile(zip);
    if (next == UNZ_END_OF_LIST_OF_FILE) return;
    if (next != UNZ_OK) {
      Entry broken;
      broken.kind = Kind::Broken;
      entries.push_back(std::move(broken));
      return;
    }
  }
}

}  // namespace

bool extractArchive(const std::string& archive, const std::string& destination, NSErrorRef& error, Options options) {
  error = nullptr;
  if (archive.empty() || destination.empty()) {
    error = zipError(InvalidArguments, "received invalid argument(s)");
    return false;
  }
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) {
    error = zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    error = zipError(FailedOpenFileInZip, "failed to open first file in zip file");
    return false;
  }
  std::vector<Entry> entries;
  scan(zip, entries);
  unzClose(zip);

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  int dest_fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dest_fd < 0) {
    error = systemError(errno);
    return false;
  }

  int data_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (data_fd < 0) {
    int err = errno;
    ::close(dest_fd);
    error = isResourceShortage(err) ? systemError(err) : zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }

  unsigned threads = options.threads;
  if (threads == 0) {
    // The cores this process may run on, not all the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    threads = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                             : std::thread::hardware_concurrency();
    threads = std::clamp(threads, 1u, 8u);
  }
  Extraction x(dest_fd, data_fd, archive, entries);
  std::size_t stop = x.run(threads, error);

  if (stop == entries.size()) {
    // Folder times last: writing into a folder changes its time.
    for (const auto& e : entries) {
      if (e.kind != Kind::Folder) continue;
      struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
      struct stat st;
      if (::fstatat(dest_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        ::utimensat(dest_fd, e.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
  ::close(data_fd);
  ::close(dest_fd);
  return stop == entries.size();
}

}  // namespace host::zip
