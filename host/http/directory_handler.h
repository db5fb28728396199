// The GET handler that serves a folder: what a request for a path under its base
// path is answered with. Independent of the HTTP library, which only carries the
// request in and the response out.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::http {

struct Request {
  std::string_view method;  // "GET" or "HEAD" by the time a handler sees it
  std::string path;         // percent-decoded, without the query
  // A request header by name (case-insensitive), or none; the text lives as
  // long as the request.
  std::function<std::optional<std::string_view>(const char*)> header;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file answer: its descriptor (owned by the response until taken), and the
  // byte span to send.
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  Response() = default;
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  ~Response();
  std::optional<std::string> header(std::string_view name) const;
};

class DirectoryHandler {
 public:
  // basePath begins and ends with "/". An index file name, when given, is
  // served in place of a folder's listing when that folder holds it.
  DirectoryHandler(std::string basePath, std::string folder, std::optional<std::string> indexFilename,
                   unsigned cacheAge, bool allowRangeRequests);

  ~DirectoryHandler();
  DirectoryHandler(const DirectoryHandler&) = delete;
  DirectoryHandler& operator=(const DirectoryHandler&) = delete;

  bool matches(std::string_view path) const { return path.starts_with(base_path_); }
  // The answer to a GET or HEAD whose decoded path matches the base path.
  Response answer(const Request& request) const;
  // Lets go of the served folder and of the ones it replaced; called while no
  // request is being answered.
  void closeFolder();

 private:
  int folderDescriptor() const;
  Response listing(int dirfd) const;
  Response file(int fd, const struct ::stat& st, const std::string& name, const Request& request) const;
  void setCacheAge(Response& r) const;

  std::string base_path_;
  std::string folder_path_;
  std::optional<std::string> index_;
  unsigned cache_age_;
  bool ranges_;
  // The folder as last opened. One that the path no longer names is kept open
  // (a request may still be reading it) until closeFolder.
  struct OpenFolder {
    int fd;
    dev_t dev;
    ino_t ino;
  };
  mutable std::atomic<const OpenFolder*> folder_{nullptr};
  mutable std::mutex retired_mutex_;
  mutable std::vector<const OpenFolder*> retired_;
};

// Opens for reading the item that `relative` (normalised, not empty) names
// beneath the folder `dirfd`, following no symbolic link at any component: a
// regular file or a folder, its status in `st`; -1 for anything else.
int openBeneath(int dirfd, const std::string& relative, struct ::stat& st);
// The same, one component at a time: what openBeneath does where the kernel
// cannot resolve a path beneath a folder by itself.
int openByWalk(int dirfd, std::string_view relative, struct ::stat& st);

// An empty-bodied answer with a status.
Response statusResponse(int status);

// "text/css" for "css", else the system's MIME table (/etc/mime.types), else
// "application/octet-stream"; by the extension in lower case.
std::string contentTypeForPath(std::string_view path);

// Foundation's standard name order as the file browser shows names: letters
// compared without regard to case, runs of digits by their numeric value, ties
// broken by the bytes. Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b);

struct ListingEntry {
  std::string name;
  bool folder = false;
};
// The listing document of a folder's entries (sorted and filtered here).
std::string folderListing(std::vector<ListingEntry> entries);

// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"); parsing also takes the two
// obsolete forms HTTP/1.1 still allows.
std::string httpDate(std::time_t t);
// The same written into `out` (kHTTPDateLength characters and a NUL).
constexpr std::size_t kHTTPDateLength = 29;
void formatHTTPDate(std::time_t t, char (&out)[kHTTPDateLength + 1]);
std::optional<std::time_t> parseHTTPDate(std::string_view text);

}  // namespace host::http
