// What the part of an entry that can run ahead of archive order found, handed
// from the worker that prepared it to the commit in archive order.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "host/foundation/error.h"
#include "host/zip/directory_scan.h"
#include "host/zip/extraction_record.h"

namespace host::zip {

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

// The modification time of an open file, to the second.
inline void setTime(int fd, std::time_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::futimens(fd, times);
}

// Whether a file has the mode and modification time the archive gives its entry.
inline bool asArchived(const struct stat& st, const Entry& e) {
  return (st.st_mode & 07777) == fileMode(e) && st.st_mtim.tv_sec == e.mtime && st.st_mtim.tv_nsec == 0;
}

}  // namespace host::zip
