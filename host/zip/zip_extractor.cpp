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
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/foundation/file_io.h"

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
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  // Copied straight from the archive, checked against crc, in place of being
  // read through minizip.
  bool stored = false;
  bool repeated = false;  // another file or link entry has the same name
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
// else the DOS date, which is local time. Converted local times are kept by
// DOS date: mktime reads the time zone file again at every call, and the
// entries of an archive mostly share a few times.
std::time_t entryTime(const unz_file_info64& info, const unsigned char* extra, std::size_t extra_len,
                      std::unordered_map<uLong, std::time_t>& local_times) {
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
  if (auto known = local_times.find(info.dosDate); known != local_times.end()) return known->second;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
  tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  tm.tm_isdst = -1;
  return local_times[info.dosDate] = std::mktime(&tm);
}

// minizip reads the archive through these: positioned reads of the one
// descriptor through a small window per handle, and the central directory,
// read once, from memory. Its own stdio reads cost a seek and a read call for
// nearly every record, which made reading a large archive's directory a good
// part of the whole extraction.
constexpr std::size_t kWindow = 4096;

struct Archive {
  int fd;
  std::uint64_t size;
  std::uint64_t directory_at = UINT64_MAX;  // where the bytes held in directory start
  std::vector<unsigned char> directory;     // the central directory and all after it
};

struct Cursor {
  explicit Cursor(const Archive& a) : archive(a) {}
  const Archive& archive;
  std::unique_ptr<unsigned char[]> window{new unsigned char[kWindow]};  // the bytes at [at, at + held)
  std::uint64_t at = 0;
  std::size_t held = 0;
  std::uint64_t pos = 0;
  bool failed = false;

  std::size_t read(void* buf, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < size) {
      if (pos >= archive.directory_at) {
        if (pos >= archive.size) break;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, archive.size - pos));
        std::memcpy(out + done, archive.directory.data() + (pos - archive.directory_at), n);
        done += n;
        pos += n;
        continue;
      }
      if (pos >= at && pos < at + held) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, at + held - pos));
        std::memcpy(out + done, window.get() + (pos - at), n);
        done += n;
        pos += n;
        continue;
      }
      bool direct = size - done >= kWindow;
      std::size_t want = direct ? size - done : kWindow;
      if (pos + want > archive.directory_at) want = static_cast<std::size_t>(archive.directory_at - pos);
      ssize_t got = ::pread(archive.fd, direct ? out + done : window.get(), want, static_cast<off_t>(pos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failed = got < 0;
        break;
      }
      if (direct) {
        done += static_cast<std::size_t>(got);
        pos += static_cast<std::uint64_t>(got);
      } else {
        at = pos;
        held = static_cast<std::size_t>(got);
      }
    }
    return done;
  }
};

// The handle's cursor, for reading entries' data past minizip.
struct Source {
  const Archive& archive;
  Cursor* cursor = nullptr;
};

voidpf ZCALLBACK openCursor(voidpf opaque, const void*, int) {
  auto& source = *static_cast<Source*>(opaque);
  return source.cursor = new Cursor(source.archive);
}

uLong ZCALLBACK readCursor(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<Cursor*>(stream)->read(buf, size);
}

uLong ZCALLBACK writeCursor(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellCursor(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->pos; }

long ZCALLBACK seekCursor(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& c = *static_cast<Cursor*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: c.pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: c.pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: c.pos = c.archive.size + offset; return 0;
    default: return -1;
  }
}

int ZCALLBACK closeCursor(voidpf, voidpf stream) {
  delete static_cast<Cursor*>(stream);
  return 0;
}

int ZCALLBACK cursorError(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->failed ? 1 : 0; }

unzFile openArchive(const std::string& path, Source& source) {
  zlib_filefunc64_def io{openCursor, readCursor, writeCursor, tellCursor,
                         seekCursor, closeCursor, cursorError, &source};
  return unzOpen2_64(path.c_str(), &io);
}

// Holds the central directory in memory from its first record on, when it is
// of a sensible size; reads of it go to the file otherwise.
void holdDirectory(unzFile zip, Archive& archive) {
  std::uint64_t at = unzGetOffset64(zip);
  if (at == 0 || at >= archive.size || archive.size - at > (16u << 20)) return;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(archive.size - at));
  if (preadFull(archive.fd, bytes.data(), bytes.size(), at) != bytes.size()) return;
  archive.directory = std::move(bytes);
  archive.directory_at = at;
}

// The outcome of the part of an entry that can run ahead of archive order.
struct Prepared {
  // Kept: the file under the entry's name already holds its data.
  enum State { Pending, Ready, Kept, Skipped, Stop };
  std::atomic<int> state{Pending};
  std::string temp;                  // the fully written file, or empty
  std::string link_target;           // a link's content
  std::vector<std::string> created;  // folders this entry made, in order
  NSErrorRef error;                  // for Stop; none for a plain read failure
  // For Kept: the file compared, and whether its mode or time differ from the
  // entry's. They are set in archive order, so that no entry after a stop
  // changes anything.
  dev_t dev = 0;
  ino_t ino = 0;
  bool fix = false;
  bool name_free = false;  // nothing was under the entry's name when it was prepared
};

constexpr int kDiffers = -1;  // no file under the name holds the entry's data

mode_t fileMode(const Entry& e) { return (e.mode & 0777) | S_IRUSR | S_IWUSR; }

// The file under an entry's name, opened when it may already hold the entry's
// data: a regular file of ours, of the entry's size, that no other name shares
// (so that keeping it, or changing its mode, touches nothing elsewhere).
class Existing {
 public:
  Existing(int dest_fd, const std::string& name, std::uint64_t size) : size_(size) {
    struct stat before;
    if (::fstatat(dest_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
      absent_ = errno == ENOENT;
      return;
    }
    if (!candidate(before)) return;
    // Reading leaves its access time alone: a file that stays gets no inode
    // update to write back.
    fd_ = ::openat(dest_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::fstat(fd_, &st_) != 0 || !candidate(st_) || st_.st_dev != before.st_dev || st_.st_ino != before.st_ino) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Existing() {
    if (fd_ >= 0) ::close(fd_);
  }
  Existing(const Existing&) = delete;
  Existing& operator=(const Existing&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  bool absent() const { return absent_; }

  // Whether the file's next n bytes are data's; scratch holds n bytes.
  bool matches(const char* data, std::size_t n, char* scratch) {
    if (n > size_ - done_ || preadFull(fd_, scratch, n, done_) != n) return false;
    done_ += n;
    return std::memcmp(scratch, data, n) == 0;
  }

  // The whole file compared equal: the entry keeps it.
  int keep(const Entry& e, Prepared& p) const {
    if (done_ != size_) return kDiffers;
    p.dev = st_.st_dev;
    p.ino = st_.st_ino;
    p.fix = (st_.st_mode & 07777) != fileMode(e) || st_.st_mtim.tv_sec != e.mtime || st_.st_mtim.tv_nsec != 0;
    return Prepared::Kept;
  }

 private:
  bool candidate(const struct stat& st) const {
    static const uid_t self = ::geteuid();
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == self &&
           static_cast<std::uint64_t>(st.st_size) == size_;
  }

  int fd_ = -1;
  bool absent_ = false;
  struct stat st_{};
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

class Extraction {
 public:
  Extraction(int dest_fd, const Archive& data, const std::string& archive, std::vector<Entry>& entries)
      : dest_fd_(dest_fd),
        data_(data),
        temp_prefix_(".zx~" + std::to_string(::getpid()) + "~"),
        archive_(archive),
        entries_(entries),
        prepared_(entries.size()) {}

  // Runs every entry; returns the index of the entry that stopped, or size().
  std::size_t run(unsigned threads, NSErrorRef& error) {
    parallel_ = threads > 1 && entries_.size() >= 64 && !orderMatters();
    markRepeated();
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
    explicit Worker(Extraction& x)
        : x_(x), source_{x.data_}, buffer_(new char[kBufferSize]), scratch_(new char[kBufferSize]) {}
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
      if (!openEntry(e)) {
        p.error = zipError(FailedOpenFileInZip, "failed to open file in zip file");
        return Prepared::Stop;
      }
      if (e.stored && e.kind == Kind::File) {
        // Opening it read its local header, which tells where its data starts.
        auto data_offset = static_cast<std::int64_t>(unzGetCurrentFileZStreamPos64(zip_));
        unzCloseCurrentFile(zip_);
        return prepareStored(i, e, data_offset, p);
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

      if (e.kind == Kind::File && x_.mayKeep(e)) {
        Existing f(x_.dest_fd_, e.name, e.size);
        p.name_free = f.absent();
        if (f) {
          int state = compareInflated(e, p, f);
          if (state != kDiffers) return state;
          if (!openEntry(e)) {
            p.error = zipError(FailedOpenFileInZip, "failed to open file in zip file");
            return Prepared::Stop;
          }
        }
      }

      if (e.kind == Kind::Link) {
        std::string target;
        int n;
        while ((n = unzReadCurrentFile(zip_, buffer_.get(), static_cast<unsigned>(kBufferSize))) > 0) {
          target.append(buffer_.get(), static_cast<std::size_t>(n));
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
      while ((n = unzReadCurrentFile(zip_, buffer_.get(), static_cast<unsigned>(kBufferSize))) > 0) {
        if (!writeAll(fd, buffer_.get(), static_cast<std::size_t>(n))) {
          written = false;
          break;
        }
      }
      int closed = unzCloseCurrentFile(zip_);
      if (written) {
        ::fchmod(fd, fileMode(e));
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

    // Opens the entry in this worker's own handle of the archive.
    bool openEntry(const Entry& e) {
      if (!zip_ && !open_failed_) {
        zip_ = openArchive(x_.archive_, source_);
        open_failed_ = !zip_;
      }
      return zip_ && unzGoToFilePos64(zip_, &e.pos) == UNZ_OK && unzOpenCurrentFile(zip_) == UNZ_OK;
    }

    // Reads up to want bytes of a stored entry's data into the buffer. A
    // small entry's data mostly came in with its local header.
    std::size_t readStored(std::uint64_t offset, std::size_t want) {
      source_.cursor->pos = offset;
      return source_.cursor->read(buffer_.get(), want);
    }

    // Inflates the open entry against the file under its name. The entry is
    // closed on return; its checksum is checked when all of it was read.
    int compareInflated(const Entry& e, Prepared& p, Existing& f) {
      int n;
      bool same = true;
      while (same && (n = unzReadCurrentFile(zip_, buffer_.get(), static_cast<unsigned>(kBufferSize))) > 0)
        same = f.matches(buffer_.get(), static_cast<std::size_t>(n), scratch_.get());
      int closed = unzCloseCurrentFile(zip_);
      if (!same) return kDiffers;
      if (n < 0) return Prepared::Stop;
      if (closed == UNZ_CRCERROR) {
        p.error = zipError(FileInfoNotLoadable, "crc check failed for file");
        return Prepared::Stop;
      }
      return f.keep(e, p);
    }

    // A stored entry's bytes, read from the archive as for writing, against
    // the file under its name.
    int compareStored(const Entry& e, std::int64_t data_offset, Prepared& p, Existing& f) {
      uLong crc = crc32(0, nullptr, 0);
      std::uint64_t done = 0;
      while (done < e.size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, e.size - done));
        std::size_t got = readStored(data_offset + done, want);
        if (got == 0) return Prepared::Stop;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.get()), static_cast<uInt>(got));
        if (!f.matches(buffer_.get(), static_cast<std::size_t>(got), scratch_.get())) return kDiffers;
        done += static_cast<std::uint64_t>(got);
      }
      if (crc != e.crc) {
        p.error = zipError(FileInfoNotLoadable, "crc check failed for file");
        return Prepared::Stop;
      }
      return f.keep(e, p);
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
    int prepareStored(std::size_t i, const Entry& e, std::int64_t data_offset, Prepared& p) {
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
      if (x_.mayKeep(e)) {
        Existing f(x_.dest_fd_, e.name, e.size);
        p.name_free = f.absent();
        if (f) {
          int state = compareStored(e, data_offset, p, f);
          if (state != kDiffers) return state;
        }
      }
      std::string temp;
      int fd = createTemp(i, folder, temp, p);
      if (fd < 0) return fd == -1 ? Prepared::Stop : Prepared::Skipped;

      bool written = true, readable = true;
      uLong crc = crc32(0, nullptr, 0);
      std::uint64_t done = 0;
      while (done < e.size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, e.size - done));
        std::size_t got = readStored(data_offset + done, want);
        if (got == 0) {
          readable = false;
          break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.get()), static_cast<uInt>(got));
        if (!writeAll(fd, buffer_.get(), static_cast<std::size_t>(got))) {
          written = false;
          break;
        }
        done += static_cast<std::uint64_t>(got);
      }
      if (written && readable) {
        if (fileMode(e) != 0600) ::fchmod(fd, fileMode(e));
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
    Source source_;
    unzFile zip_ = nullptr;
    bool open_failed_ = false;
    // Left uninitialised: most entries touch only their first pages.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> scratch_;  // an existing file's bytes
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

  // Entries that write the same name must go out one after the other to end
  // with the last one's data; comparing one with the file there ahead of the
  // others would not see what they leave.
  void markRepeated() {
    std::unordered_map<std::string_view, std::size_t> first;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (e.kind != Kind::File && e.kind != Kind::Link) continue;
      auto [it, fresh] = first.try_emplace(e.name, i);
      if (!fresh) e.repeated = entries_[it->second].repeated = true;
    }
  }

  // Whether an entry may keep a file already under its name: it always may
  // when entries go out one by one.
  bool mayKeep(const Entry& e) const { return !parallel_ || !e.repeated; }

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
      case Prepared::Kept:
        return p.fix ? fixKept(e, p, error) : true;
      default:
        return true;
    }
    if (e.kind == Kind::File) {
      // A file already there is unlinked first: renaming over it would make the
      // file system flush the new file's data on the spot (ext4's replace-via-
      // rename heuristic), which makes every later start slow.
      // (A folder there is not unlinked: that needs AT_REMOVEDIR.) Whatever came
      // there since a look that found the name free is still replaced, only
      // without that care.
      if (!p.name_free) ::unlinkat(dest_fd_, e.name.c_str(), 0);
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

  // A kept file takes the entry's mode and time. One that something outside
  // the extraction replaced since it was compared is left to it, like a file
  // that cannot be created.
  bool fixKept(const Entry& e, const Prepared& p, NSErrorRef& error) {
    int fd = ::openat(dest_fd_, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (!isResourceShortage(errno)) return true;
      error = systemError(errno);
      return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == p.dev &&
        st.st_ino == p.ino) {
      if ((st.st_mode & 07777) != fileMode(e)) ::fchmod(fd, fileMode(e));
      struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
      ::futimens(fd, times);
    }
    ::close(fd);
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
  const Archive& data_;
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
  std::unordered_map<uLong, std::time_t> local_times;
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
    e.mtime = entryTime(info, extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size()), local_times);
    e.size = info.uncompressed_size;
    e.crc = static_cast<std::uint32_t>(info.crc);
    e.stored = info.compression_method == 0 && !(info.flag & 1) && info.compressed_size == info.uncompressed_size;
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
  int data_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (data_fd < 0 || ::fstat(data_fd, &st) != 0) {
    if (data_fd >= 0) ::close(data_fd);
    error = zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }
  Archive data{data_fd, static_cast<std::uint64_t>(st.st_size)};
  Source scan_source{data};
  unzFile zip = openArchive(archive, scan_source);
  if (!zip) {
    ::close(data_fd);
    error = zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    ::close(data_fd);
    error = zipError(FailedOpenFileInZip, "failed to open first file in zip file");
    return false;
  }
  holdDirectory(zip, data);
  std::vector<Entry> entries;
  scan(zip, entries);
  unzClose(zip);

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  int dest_fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dest_fd < 0) {
    error = systemError(errno);
    ::close(data_fd);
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
  Extraction x(dest_fd, data, archive, entries);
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
