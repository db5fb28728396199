#include "host/http/directory_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>

#include "host/foundation/file_io.h"
#include "host/foundation/unique_fd.h"
#include "host/http/content_type.h"
#include "host/http/folder_listing.h"
#include "host/http/http_date.h"
#include "host/http/open_beneath.h"
#include "host/http/request_path.h"

namespace host::http {

namespace {

// "inode/seconds/nanoseconds" of the modification time.
std::string etagFor(const struct stat& st) {
  // Each number takes at most 20 characters; the slashes go in only where
  // there is room, which there always is, so that no write can pass the end.
  char buf[64];
  char* const end = buf + sizeof buf;
  char* at = std::to_chars(buf, end, static_cast<unsigned long long>(st.st_ino)).ptr;
  if (at < end) *at++ = '/';
  at = std::to_chars(at, end, static_cast<long>(st.st_mtim.tv_sec)).ptr;
  if (at < end) *at++ = '/';
  at = std::to_chars(at, end, static_cast<long>(st.st_mtim.tv_nsec)).ptr;
  return std::string(buf, at);
}

// One "bytes=first-last" span within size, for a handler that honours ranges.
// None when the header is absent or not a single span we understand; an
// unsatisfiable span is reported through `unsatisfiable`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseRange(std::string_view h, std::uint64_t size,
                                                                  bool& unsatisfiable) {
  unsatisfiable = false;
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::uint64_t first = 0, last = 0;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    if (!number(b, last)) return std::nullopt;
    if (last == 0 || size == 0) return unsatisfiable = true, std::nullopt;
    first = size - std::min(last, size);
    return std::pair{first, size - 1};
  }
  if (!number(a, first)) return std::nullopt;
  if (b.empty()) {
    last = size ? size - 1 : 0;
  } else if (!number(b, last) || last < first) {
    return std::nullopt;
  }
  if (first >= size) return unsatisfiable = true, std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

constexpr std::uint64_t kInlineBody = 64 * 1024;

}  // namespace

DirectoryHandler::DirectoryHandler(std::string basePath, std::string folder, std::optional<std::string> indexFilename,
                                   unsigned cacheAge, bool allowRangeRequests)
    : base_path_(std::move(basePath)),
      folder_path_(std::move(folder)),
      index_(std::move(indexFilename)),
      cache_age_(cacheAge),
      ranges_(allowRangeRequests) {}

DirectoryHandler::~DirectoryHandler() { closeFolder(); }

// Opened once rather than for every request; a stat of the path tells whether
// the path still names that folder (it may have been replaced since).
int DirectoryHandler::folderDescriptor() const {
  struct stat now {};
  if (::stat(folder_path_.c_str(), &now) != 0) return -1;
  const OpenFolder* current = folder_.load(std::memory_order_acquire);
  if (current && current->dev == now.st_dev && current->ino == now.st_ino) return current->fd.get();
  UniqueFd opened(::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!opened || ::fstat(opened.get(), &st) != 0) return -1;  // tried again with the next request
  auto* fresh = new OpenFolder{std::move(opened), st.st_dev, st.st_ino};
  if (folder_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
    if (current) {
      std::lock_guard lock(retired_mutex_);
      retired_.push_back(current);
    }
    return fresh->fd.get();
  }
  delete fresh;  // another thread got there first
  return current ? current->fd.get() : -1;
}

void DirectoryHandler::closeFolder() {
  std::vector<const OpenFolder*> all;
  {
    std::lock_guard lock(retired_mutex_);
    all.swap(retired_);
  }
  if (const OpenFolder* current = folder_.exchange(nullptr)) all.push_back(current);
  for (const OpenFolder* f : all) delete f;
}

void DirectoryHandler::setCacheAge(Response& r) const {
  r.headers.emplace_back("Cache-Control",
                         cache_age_ ? "max-age=" + std::to_string(cache_age_) + ", public" : "no-cache");
}

Response DirectoryHandler::answer(const Request& request) const {
  const std::string relative = normalizePath(std::string_view(request.path).substr(base_path_.size()));
  // A NUL would cut the name short in the system calls below; no file has one.
  if (relative.find('\0') != std::string::npos) return statusResponse(404);

  int dirfd = folderDescriptor();
  if (dirfd < 0) return statusResponse(404);

  UniqueFd sub;
  if (!relative.empty()) {
    struct stat st {};
    UniqueFd item(openBeneath(dirfd, relative, st));
    if (!item) return statusResponse(404);
    if (S_ISREG(st.st_mode)) return file(std::move(item), st, relative, request);
    sub = std::move(item);
    dirfd = sub.get();
  }

  if (index_ && !index_->empty()) {
    struct stat st {};
    UniqueFd f(openBeneath(dirfd, *index_, st));
    if (f && S_ISREG(st.st_mode)) return file(std::move(f), st, *index_, request);
  }
  return listing(dirfd);
}

Response DirectoryHandler::listing(int dirfd) const {
  // A descriptor of its own: a duplicate would share the reading position
  // with every other listing of the same folder.
  UniqueFd copy(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = copy ? ::fdopendir(copy.get()) : nullptr;
  if (!d) return statusResponse(404);
  copy.release();  // the stream's now
  std::vector<ListingEntry> entries;
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) entries.push_back({e->d_name, S_ISDIR(st.st_mode)});
  }
  ::closedir(d);

  Response r;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  setCacheAge(r);
  r.body = folderListing(std::move(entries));
  return r;
}

Response DirectoryHandler::file(UniqueFd fd, const struct stat& st, const std::string& name,
                                const Request& request) const {
  Response r;
  r.fd = std::move(fd);
  r.length = static_cast<std::uint64_t>(st.st_size);
  r.headers.reserve(6);
  const std::string etag = etagFor(st);
  char modified[kHTTPDateLength + 1];
  formatHTTPDate(st.st_mtim.tv_sec, modified);

  bool notModified = false;
  if (auto inm = request.header("If-None-Match")) notModified = *inm == etag || *inm == "*";
  if (auto ims = request.header("If-Modified-Since"); ims && !notModified) {
    auto t = parseHTTPDate(*ims);
    notModified = t && *t >= st.st_mtim.tv_sec;
  }
  if (notModified) {
    Response n = statusResponse(304);
    n.headers.emplace_back("Last-Modified", modified);
    n.headers.emplace_back("ETag", etag);
    return n;  // r closes the file
  }

  r.headers.emplace_back("Content-Type", contentTypeForPath(name));
  r.headers.emplace_back("Last-Modified", modified);
  r.headers.emplace_back("ETag", etag);
  if (ranges_) {
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (auto h = request.header("Range")) {
      bool unsatisfiable = false;
      if (auto span = parseRange(*h, r.length, unsatisfiable)) {
        r.status = 206;
        r.offset = span->first;
        r.length = span->second - span->first + 1;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                    std::to_string(span->second) + "/" + std::to_string(st.st_size));
        return r;  // partial answers are not given a cache age
      }
      if (unsatisfiable) {
        Response u = statusResponse(416);
        u.headers.emplace_back("Content-Range", "bytes */" + std::to_string(st.st_size));
        return u;
      }
    }
  }
  setCacheAge(r);
  // A small file goes out with its headers in one send; a larger one is sent
  // from the file by the kernel. A HEAD answer has no body to read.
  if (r.length <= kInlineBody && request.method != "HEAD") {
    UniqueFd f = std::move(r.fd);
    r.body.resize(r.length);
    r.body.resize(preadFull(f.get(), r.body.data(), r.body.size(), 0));  // shrunk meanwhile: what was there is sent
  }
  return r;
}

}  // namespace host::http
