#include "host/zip/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "host/zip/existing_file.h"
#include "host/zip/zip_errors.h"

namespace host::zip {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMaxLinkTarget = 4096;

constexpr int kDiffers = -1;  // no file under the name holds the entry's data
constexpr int kGoOn = -2;     // the entry's folder is there: on to its data

}  // namespace

class EntryWriter::Impl {
 public:
  Impl(int dest_fd, const Archive& data, const std::string& temp_prefix, const EntryPlan& plan)
      : dest_fd_(dest_fd),
        temp_prefix_(temp_prefix),
        plan_(plan),
        source_{data},
        buffer_(new char[kBufferSize]),
        scratch_(new char[kBufferSize]) {}
  ~Impl() {
    if (zip_) unzClose(zip_);
  }

  void forget(const std::string& path) {
    std::erase_if(known_, [&](const std::string& d) {
      return d == path || (d.size() > path.size() && d.starts_with(path) && d[path.size()] == '/');
    });
  }

  int prepare(std::size_t i, const Entry& e, Prepared& p) {
    switch (e.kind) {
      case Kind::Skip: return Prepared::Skipped;
      case Kind::Broken: return stop(p, zipError(FileInfoNotLoadable, "failed to retrieve info for file"));
      case Kind::Folder: {
        int err = makeFolders(e.name, p.created);
        if (err < 0) return Prepared::Skipped;
        if (err > 0 && isResourceShortage(err)) return stop(p, systemError(err));
        return err == 0 ? Prepared::Ready : Prepared::Skipped;
      }
      case Kind::File:
      case Kind::Link: return prepareData(i, e, p);
    }
    return Prepared::Skipped;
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
        if (::fstatat(dest_fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (!S_ISDIR(st.st_mode)) return -1;
        } else if (errno != ENOENT) {
          return errno;
        } else if (::mkdirat(dest_fd_, prefix.c_str(), 0755) == 0) {
          created.push_back(prefix);
        } else if (errno == EEXIST) {
          // Another worker made it meanwhile; it must be a folder.
          if (::fstatat(dest_fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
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
    if (e.kind == Kind::File && plan_.knownInPlace(e, p)) return Prepared::Kept;
    if (!openEntry(e)) return openFailed(p);
    if (e.stored && e.kind == Kind::File) {
      // Opening it read its local header, which tells where its data starts.
      auto data_offset = static_cast<std::int64_t>(unzGetCurrentFileZStreamPos64(zip_));
      unzCloseCurrentFile(zip_);
      return prepareStored(i, e, data_offset, p);
    }
    std::string folder;
    if (int state = makeEntryFolder(e, folder, p); state != kGoOn) {
      unzCloseCurrentFile(zip_);
      return state;
    }

    if (e.kind == Kind::File) {
      int state = keepExisting(e, p, [&](Existing& f) {
        int compared = compareInflated(e, p, f);
        if (compared == kDiffers && !openEntry(e)) return openFailed(p);
        return compared;
      });
      if (state != kDiffers) return state;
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
      if (closed == UNZ_CRCERROR) return stop(p, checksumError());
      if (target.empty() || target.size() > kMaxLinkTarget || target.find('\0') != std::string::npos)
        return stop(p, zipError(SymbolicLinkFailed, "failed to create symbolic link: the link's target is not valid"));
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
    Read read = n < 0 ? Read::Failed : closed == UNZ_CRCERROR ? Read::BadChecksum : Read::Whole;
    return finishTemp(fd, temp, e, p, written, read);
  }

  // A stored file: its bytes go from the archive to the file in large reads,
  // checked against the archive's checksum, without the reader's small buffer.
  int prepareStored(std::size_t i, const Entry& e, std::int64_t data_offset, Prepared& p) {
    std::string folder;
    if (int state = makeEntryFolder(e, folder, p); state != kGoOn) return state;
    int state = keepExisting(e, p, [&](Existing& f) { return compareStored(e, data_offset, p, f); });
    if (state != kDiffers) return state;

    std::string temp;
    int fd = createTemp(i, folder, temp, p);
    if (fd < 0) return fd == -1 ? Prepared::Stop : Prepared::Skipped;
    bool written = true;
    Read read = Read::Whole;
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t done = 0;
    while (done < e.size) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, e.size - done));
      std::size_t got = readStored(data_offset + done, want);
      if (got == 0) {
        read = Read::Failed;
        break;
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.get()), static_cast<uInt>(got));
      if (!writeAll(fd, buffer_.get(), static_cast<std::size_t>(got))) {
        written = false;
        break;
      }
      done += static_cast<std::uint64_t>(got);
    }
    if (read == Read::Whole && crc != e.crc) read = Read::BadChecksum;
    return finishTemp(fd, temp, e, p, written, read);
  }

  // Opens the entry in this worker's own handle of the archive.
  bool openEntry(const Entry& e) {
    if (!zip_ && !open_failed_) {
      zip_ = openArchive(source_);
      open_failed_ = !zip_;
    }
    return zip_ && unzGoToFilePos64(zip_, &e.pos) == UNZ_OK && unzOpenCurrentFile(zip_) == UNZ_OK;
  }

  static int openFailed(Prepared& p) {
    return stop(p, zipError(FailedOpenFileInZip, "failed to open file in zip file"));
  }

  static int stop(Prepared& p, NSErrorRef error) {
    p.error = std::move(error);
    return Prepared::Stop;
  }

  // The folder an entry's file or link goes in, made: kGoOn, or Skipped, or
  // Stop (p.error set) when that takes a resource that ran short.
  int makeEntryFolder(const Entry& e, std::string& folder, Prepared& p) {
    auto slash = e.name.rfind('/');
    folder = slash == std::string::npos ? std::string() : e.name.substr(0, slash);
    if (folder.empty()) return kGoOn;
    int err = makeFolders(folder, p.created);
    if (err == 0) return kGoOn;
    if (err > 0 && isResourceShortage(err)) return stop(p, systemError(err));
    return Prepared::Skipped;
  }

  // Compares the file under the entry's name, when it may keep one; kDiffers
  // when nothing there holds the entry's data.
  template <class Compare>
  int keepExisting(const Entry& e, Prepared& p, Compare compare) {
    if (!plan_.mayKeep(e)) return kDiffers;
    Existing f(dest_fd_, e.name, e.size);
    p.name_free = f.absent();
    return f ? compare(f) : kDiffers;
  }

  // The whole file compared equal: the entry keeps it.
  static int kept(const Entry& e, Prepared& p, const Existing& f) {
    if (!f.matchedWhole()) return kDiffers;
    const struct stat& st = f.status();
    p.dev = st.st_dev;
    p.ino = st.st_ino;
    p.fix = !asArchived(st, e);
    // As compared: taken before the first byte was read, so that a change
    // while reading leaves the file with another identity than the one kept.
    p.identity = FileIdentity::of(st);
    return Prepared::Kept;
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
    if (closed == UNZ_CRCERROR) return stop(p, checksumError());
    return kept(e, p, f);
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
    if (crc != e.crc) return stop(p, checksumError());
    return kept(e, p, f);
  }

  // A fresh temporary file beside the entry's final name.
  // Returns the descriptor, -1 to stop (p.error set) or -2 to skip.
  int createTemp(std::size_t i, const std::string& folder, std::string& temp, Prepared& p) {
    temp = (folder.empty() ? std::string() : folder + "/") + temp_prefix_ + std::to_string(i);
    int fd = ::openat(dest_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      // Left over from an extraction that did not finish.
      ::unlinkat(dest_fd_, temp.c_str(), 0);
      fd = ::openat(dest_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) return fd;
    int err = errno;
    if (!isResourceShortage(err)) return -2;
    p.error = systemError(err);
    return -1;
  }

  // How reading an entry's data ended.
  enum class Read { Whole, Failed, BadChecksum };

  // The temporary file written: with the entry's mode and time it is Ready;
  // otherwise it goes, and the entry stops (with no error for a plain read
  // failure).
  int finishTemp(int fd, std::string& temp, const Entry& e, Prepared& p, bool written, Read read) {
    if (written && read == Read::Whole) {
      // The file was made with mode 0600.
      if (fileMode(e) != 0600) ::fchmod(fd, fileMode(e));
      setTime(fd, e.mtime);
    }
    if (::close(fd) != 0) written = false;
    if (written && read == Read::Whole) {
      p.temp = std::move(temp);
      return Prepared::Ready;
    }
    ::unlinkat(dest_fd_, temp.c_str(), 0);
    if (!written) return stop(p, zipError(FileWriteFailed, "Failed to write file (check your free space)"));
    if (read == Read::BadChecksum) return stop(p, checksumError());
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

  int dest_fd_;
  const std::string& temp_prefix_;
  const EntryPlan& plan_;
  Source source_;
  unzFile zip_ = nullptr;
  bool open_failed_ = false;
  // Left uninitialised: most entries touch only their first pages.
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<char[]> scratch_;        // an existing file's bytes
  std::unordered_set<std::string> known_;  // folders checked to be real folders
};

EntryWriter::EntryWriter(int dest_fd, const Archive& data, const std::string& temp_prefix, const EntryPlan& plan)
    : impl_(std::make_unique<Impl>(dest_fd, data, temp_prefix, plan)) {}

EntryWriter::~EntryWriter() = default;

int EntryWriter::prepare(std::size_t i, const Entry& e, Prepared& p) { return impl_->prepare(i, e, p); }

void EntryWriter::forget(const std::string& path) { impl_->forget(path); }

}  // namespace host::zip
