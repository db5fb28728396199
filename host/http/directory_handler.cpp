#include "host/http/directory_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "host/foundation/file_io.h"
#include "host/http/request_path.h"

namespace host::http {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "inode/seconds/nanoseconds" of the modification time.
std::string etagFor(const struct stat& st) {
  char buf[64];
  char* end = buf + sizeof buf;
  auto r = std::to_chars(buf, end, static_cast<unsigned long long>(st.st_ino));
  *r.ptr++ = '/';
  r = std::to_chars(r.ptr, end, static_cast<long>(st.st_mtim.tv_sec));
  *r.ptr++ = '/';
  r = std::to_chars(r.ptr, end, static_cast<long>(st.st_mtim.tv_nsec));
  return std::string(buf, r.ptr);
}

const std::unordered_map<std::string, std::string>& mimeTable() {
  static const auto table = [] {
    std::unordered_map<std::string, std::string> t;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) t.emplace(ext, type);  // the first type named for an extension wins
    }
    return t;
  }();
  return table;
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t kInlineBody = 64 * 1024;

}  // namespace

Response::Response(Response&& o) noexcept
    : status(o.status), headers(std::move(o.headers)), body(std::move(o.body)), fd(std::exchange(o.fd, -1)),
      offset(o.offset), length(o.length) {}

Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    status = o.status;
    headers = std::move(o.headers);
    body = std::move(o.body);
    fd = std::exchange(o.fd, -1);
    offset = o.offset;
    length = o.length;
  }
  return *this;
}

Response::~Response() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

Response statusResponse(int status) {
  Response r;
  r.status = status;
  return r;
}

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
  if (current && current->dev == now.st_dev && current->ino == now.st_ino) return current->fd;
  const int opened = ::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (opened < 0 || ::fstat(opened, &st) != 0) {
    if (opened >= 0) ::close(opened);
    return -1;  // tried again with the next request
  }
  auto* fresh = new OpenFolder{opened, st.st_dev, st.st_ino};
  if (folder_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
    if (current) {
      std::lock_guard lock(retired_mutex_);
      retired_.push_back(current);
    }
    return opened;
  }
  ::close(opened);  // another thread got there first
  delete fresh;
  return current ? current->fd : -1;
}

void DirectoryHandler::closeFolder() {
  std::vector<const OpenFolder*> all;
  {
    std::lock_guard lock(retired_mutex_);
    all.swap(retired_);
  }
  if (const OpenFolder* current = folder_.exchange(nullptr)) all.push_back(current);
  for (const OpenFolder* f : all) {
    ::close(f->fd);
    delete f;
  }
}

void DirectoryHandler::setCacheAge(Response& r) const {
  r.headers.emplace_back("Cache-Control", cache_age_ ? "max-age=" + std::to_string(cache_age_) + ", public" : "no-cache");
}

int openByWalk(int dirfd, std::string_view relative, struct stat& st) {
  // Each component is looked at before it is opened, so that nothing but a
  // folder or a regular file is ever opened, and opened without following a
  // link in case it was swapped for one meanwhile.
  Fd dir(::dup(dirfd));
  while (dir.fd >= 0) {
    auto slash = relative.find('/');
    std::string name(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    struct stat seen {};
    if (::fstatat(dir.fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    const bool folder = S_ISDIR(seen.st_mode);
    if (!folder && (!S_ISREG(seen.st_mode) || !relative.empty())) return -1;
    Fd next(::openat(dir.fd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY)));
    if (next.fd < 0 || ::fstat(next.fd, &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)
      return -1;
    if (relative.empty()) return next.release();
    std::swap(dir.fd, next.fd);
  }
  return -1;
}

int openBeneath(int dirfd, const std::string& relative, struct stat& st) {
  // Kernels before 5.6 lack openat2, and some sandboxes refuse it.
  static std::atomic<bool> unavailable{false};
  if (!unavailable.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Fd f(static_cast<int>(::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how)));
    if (f.fd >= 0) {
      if (::fstat(f.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return -1;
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

Response DirectoryHandler::answer(const Request& request) const {
  const std::string relative = normalizePath(std::string_view(request.path).substr(base_path_.size()));
  // A NUL would cut the name short in the system calls below; no file has one.
  if (relative.find('\0') != std::string::npos) return statusResponse(404);

  int dirfd = folderDescriptor();
  if (dirfd < 0) return statusResponse(404);

  Fd sub;
  if (!relative.empty()) {
    struct stat st {};
    Fd item(openBeneath(dirfd, relative, st));
    if (item.fd < 0) return statusResponse(404);
    if (S_ISREG(st.st_mode)) return file(item.release(), st, relative, request);
    dirfd = sub.fd = item.release();
  }

  if (index_ && !index_->empty()) {
    struct stat st {};
    Fd f(openBeneath(dirfd, *index_, st));
    if (f.fd >= 0 && S_ISREG(st.st_mode)) return file(f.release(), st, *index_, request);
  }
  return listing(dirfd);
}

Response DirectoryHandler::listing(int dirfd) const {
  // A descriptor of its own: a duplicate would share the reading position
  // with every other listing of the same folder.
  int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return statusResponse(404);
  }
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

Response DirectoryHandler::file(int fd, const struct stat& st, const std::string& name, const Request& request) const {
  Response r;
  r.fd = fd;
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
    Fd f(std::exchange(r.fd, -1));
    r.body.resize(r.length);
    r.body.resize(preadFull(f.fd, r.body.data(), r.body.size(), 0));  // shrunk meanwhile: what was there is sent
  }
  return r;
}

std::string contentTypeForPath(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "css") return "text/css";
  auto& table = mimeTable();
  auto it = table.find(ext);
  return it == table.end() ? "application/octet-stream" : it->second;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare digit runs by value: skip leading zeros, then longer is larger.
      std::size_t si = i, sj = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      std::string_view da = a.substr(si, i - si), db = b.substr(sj, j - sj);
      da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
      db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (int c = da.compare(db)) return c < 0 ? -1 : 1;
      continue;
    }
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i, ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Listing text: the names shown as themselves, with HTML's special characters
// written as references so that no name can inject markup into the page.
std::string htmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string folderListing(std::vector<ListingEntry> entries) {
  std::erase_if(entries, [](const ListingEntry& e) { return e.name.empty() || e.name[0] == '.'; });
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& x, const ListingEntry& y) { return localizedStandardCompare(x.name, y.name) < 0; });
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n";
  for (auto& e : entries) {
    std::string suffix = e.folder ? "/" : "";
    out += "<li><a href=\"" + percentEscape(e.name) + suffix + "\">" + htmlText(e.name) + suffix + "</a></li>\n";
  }
  out += "</ul>\n</body></html>\n";
  return out;
}

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (iequals(m, kMonths[i])) return i;
  return -1;
}
}  // namespace

// Written by hand rather than with strftime, whose names follow the locale,
// and from the calendar arithmetic rather than gmtime_r, which takes a
// process-wide lock.
void formatHTTPDate(std::time_t t, char (&out)[kHTTPDateLength + 1]) {
  using namespace std::chrono;
  const sys_seconds at{seconds{t}};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  const unsigned wday = weekday{day}.c_encoding();
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  std::memcpy(out, kDays[wday], 3);
  out[3] = ',';
  out[4] = ' ';
  two(out + 5, static_cast<unsigned>(date.day()));
  out[7] = ' ';
  std::memcpy(out + 8, kMonths[static_cast<unsigned>(date.month()) - 1], 3);
  out[11] = ' ';
  const int y = static_cast<int>(date.year());
  const unsigned year = static_cast<unsigned>(std::clamp(y, 0, 9999));
  two(out + 12, year / 100);
  two(out + 14, year % 100);
  out[16] = ' ';
  two(out + 17, static_cast<unsigned>(time.hours().count()));
  out[19] = ':';
  two(out + 20, static_cast<unsigned>(time.minutes().count()));
  out[22] = ':';
  two(out + 23, static_cast<unsigned>(time.seconds().count()));
  std::memcpy(out + 25, " GMT", 5);
}

std::string httpDate(std::time_t t) {
  char buf[kHTTPDateLength + 1];
  formatHTTPDate(t, buf);
  return std::string(buf, kHTTPDateLength);
}

std::optional<std::time_t> parseHTTPDate(std::string_view text) {
  std::string s(text);
  char month[4] = {};
  struct tm g {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  int n = 0;
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT%n", &day, month, &year, &hh, &mm, &ss, &n) == 6 && n) {
  } else if (n = 0; std::sscanf(s.c_str(), "%*[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", &day, month, &year, &hh, &mm,
                                &ss, &n) == 6 && n) {
    year += year < 70 ? 2000 : 1900;  // "Sunday, 06-Nov-94 08:49:37 GMT"
  } else if (n = 0; std::sscanf(s.c_str(), "%*3s %3s %2d %2d:%2d:%2d %4d%n", month, &day, &hh, &mm, &ss, &year, &n) ==
                        6 && n) {
    // "Sun Nov  6 08:49:37 1994"
  } else {
    return std::nullopt;
  }
  int mon = monthIndex(month);
  if (mon < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  g.tm_year = year - 1900;
  g.tm_mon = mon;
  g.tm_mday = day;
  g.tm_hour = hh;
  g.tm_min = mm;
  g.tm_sec = ss;
  return ::timegm(&g);
}

}  // namespace host::http
