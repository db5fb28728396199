#include "host/zip/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "host/foundation/unique_fd.h"
#include "host/zip/existing_file.h"
#include "host/zip/temporary_files.h"
#include "host/zip/zip_errors.h"

namespace host::zip {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMaxLinkTarget = 4096;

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
  // For Kept without a fix: the file's identity when it was found in place.
  FileIdentity identity;
};

constexpr int kDiffers = -1;  // no file under the name holds the entry's data
constexpr int kGoOn = -2;     // the entry's folder is there: on to its data

// The modification time of an open file, to the second.
void setTime(int fd, std::time_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::futimens(fd, times);
}

// Whether a file has the mode and modification time the archive gives its entry.
bool asArchived(const struct stat& st, const Entry& e) {
  return (st.st_mode & 07777) == fileMode(e) && st.st_mtim.tv_sec == e.mtime && st.st_mtim.tv_nsec == 0;
}

class Extraction {
 public:
  Extraction(int dest_fd, const Archive& data, std::vector<Entry>& entries, const PlacedFiles& placed)
      : dest_fd_(dest_fd),
        placed_(placed),
        data_(data),
        temp_prefix_(temporaryPrefix()),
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
        case Kind::Skip: return x_.finish(i, Prepared::Skipped);
        case Kind::Broken:
          return x_.finish(i, stop(p, zipError(FileInfoNotLoadable, "failed to retrieve info for file")));
        case Kind::Folder: {
          int err = makeFolders(e.name, p.created);
          if (err < 0) return x_.finish(i, Prepared::Skipped);
          if (err > 0 && isResourceShortage(err)) return x_.finish(i, stop(p, systemError(err)));
          return x_.finish(i, err == 0 ? Prepared::Ready : Prepared::Skipped);
        }
        case Kind::File:
        case Kind::Link: return x_.finish(i, prepareData(i, e, p));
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
      if (e.kind == Kind::File && x_.knownInPlace(e, p)) return Prepared::Kept;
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
          return stop(p,
                      zipError(SymbolicLinkFailed, "failed to create symbolic link: the link's target is not valid"));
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
      if (!x_.mayKeep(e)) return kDiffers;
      Existing f(x_.dest_fd_, e.name, e.size);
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
      ::unlinkat(x_.dest_fd_, temp.c_str(), 0);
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

    Extraction& x_;
    Source source_;
    unzFile zip_ = nullptr;
    bool open_failed_ = false;
    // Left uninitialised: most entries touch only their first pages.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> scratch_;        // an existing file's bytes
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

  // Whether the file under the entry's name is one an earlier extraction found
  // holding this entry's data and is, by its identity, untouched since. Entries
  // sharing a name go the full way: which of them wrote the file is not known.
  bool knownInPlace(const Entry& e, Prepared& p) const {
    if (!placed_.known || e.repeated) return false;
    const FileIdentity* known = placed_.known->find(e.name);
    if (!known) return false;
    struct stat st;
    if (::fstatat(dest_fd_, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (FileIdentity::of(st) != *known || !Existing::mayHold(st, e.size) || !asArchived(st, e)) return false;
    p.identity = *known;
    return true;
  }

 public:
  // Every file that was found in place, into placed_.found.
  void recordPlaced() const {
    if (!placed_.found) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Prepared& p = prepared_[i];
      if (p.state.load() == Prepared::Kept && !p.fix && !entries_[i].repeated)
        placed_.found->add(entries_[i].name, p.identity, placed_.since_ns);
    }
  }

 private:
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
      case Prepared::Stop: error = p.error; return false;
      case Prepared::Ready: break;
      case Prepared::Kept: return p.fix ? fixKept(e, p, error) : true;
      default: return true;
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
    UniqueFd fd(::openat(dest_fd_, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
  bool makeLink(const Entry& e, const Prepared& p, NSErrorRef& error) {
    auto slash = e.name.rfind('/');
    std::string temp =
        (slash == std::string::npos ? std::string() : e.name.substr(0, slash + 1)) + temp_prefix_ + "link";
    ::unlinkat(dest_fd_, temp.c_str(), 0);
    if (::symlinkat(p.link_target.c_str(), dest_fd_, temp.c_str()) != 0) {
      int err = errno;
      error = isResourceShortage(err)
                  ? systemError(err)
                  : zipError(SymbolicLinkFailed,
                             ("failed to create symbolic link at " + e.name + ": " + std::strerror(err)).c_str());
      return false;
    }
    if (::renameat(dest_fd_, temp.c_str(), dest_fd_, e.name.c_str()) == 0) return true;
    // An empty folder in the way is removed; anything more is left alone.
    if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
        ::unlinkat(dest_fd_, e.name.c_str(), AT_REMOVEDIR) == 0 &&
        ::renameat(dest_fd_, temp.c_str(), dest_fd_, e.name.c_str()) == 0)
      return true;
    int err = errno;
    ::unlinkat(dest_fd_, temp.c_str(), 0);
    error = zipError(
        SymbolicLinkFailed,
        ("failed to remove the item in the way of symbolic link " + e.name + ": " + std::strerror(err)).c_str());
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
  const PlacedFiles& placed_;
  const Archive& data_;
  std::string temp_prefix_;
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

}  // namespace

std::size_t extractEntries(int dest_fd, const Archive& data, std::vector<Entry>& entries, unsigned threads,
                           NSErrorRef& error, const PlacedFiles& placed) {
  Extraction x(dest_fd, data, entries, placed);
  std::size_t stop = x.run(threads, error);
  if (stop == entries.size()) x.recordPlaced();
  return stop;
}

}  // namespace host::zip
