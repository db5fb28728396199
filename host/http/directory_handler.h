// The GET handler that serves a folder: what a request for a path under its base
// path is answered with.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/foundation/unique_fd.h"
#include "host/http/response.h"

namespace host::http {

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
  Response file(UniqueFd fd, const struct ::stat& st, const std::string& name, const Request& request) const;
  void setCacheAge(Response& r) const;

  std::string base_path_;
  std::string folder_path_;
  std::optional<std::string> index_;
  unsigned cache_age_;
  bool ranges_;
  // The folder as last opened. One that the path no longer names is kept open
  // (a request may still be reading it) until closeFolder.
  struct OpenFolder {
    UniqueFd fd;
    dev_t dev;
    ino_t ino;
  };
  mutable std::atomic<const OpenFolder*> folder_{nullptr};
  mutable std::mutex retired_mutex_;
  mutable std::vector<const OpenFolder*> retired_;
};

}  // namespace host::http
