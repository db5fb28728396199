#include "host/zip/zip_extractor.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/foundation/unique_fd.h"
#include "host/zip/archive_reader.h"
#include "host/zip/directory_scan.h"
#include "host/zip/entry_commit.h"
#include "host/zip/extraction.h"
#include "host/zip/extraction_record.h"
#include "host/zip/temporary_files.h"
#include "host/zip/zip_errors.h"

namespace host::zip {

bool extractArchive(const std::string& archive, const std::string& destination, NSErrorRef& error, Options options) {
  error = nullptr;
  // Before anything is looked at: a file whose times are not older than this
  // may have changed unseen within the time stamp's step it was looked at in.
  // Some file systems keep whole seconds only.
  const std::int64_t since = fileClockNow() - 1'000'000'000;
  if (archive.empty() || destination.empty()) {
    error = zipError(InvalidArguments, "received invalid argument(s)");
    return false;
  }
  UniqueFd data_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!data_fd || ::fstat(data_fd.get(), &st) != 0) {
    error = zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }
  Archive data{data_fd.get(), static_cast<std::uint64_t>(st.st_size)};
  Source scan_source{data};
  unzFile zip = openArchive(scan_source);
  if (!zip) {
    error = zipError(FailedOpenZip, "failed to open zip file");
    return false;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    error = zipError(FailedOpenFileInZip, "failed to open first file in zip file");
    return false;
  }
  holdDirectory(zip, data);
  std::vector<Entry> entries;
  scan(zip, entries);
  unzClose(zip);

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  UniqueFd dest_fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dest_fd) {
    error = systemError(errno);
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
  ExtractionRecord known, found;
  std::string key;
  struct stat dest_st;
  if (!options.record.empty() && ::fstat(dest_fd.get(), &dest_st) == 0) {
    key = ExtractionRecord::keyOf(st, data.directory, dest_st);
    known = ExtractionRecord::load(options.record, key);
  }
  PlacedFiles placed{key.empty() ? nullptr : &known, key.empty() ? nullptr : &found, since};
  // What an extraction killed here left is removed before this one writes its own.
  removeLeftovers(dest_fd.get());
  std::size_t stop;
  {
    ExtractionMark mark(dest_fd.get());
    stop = extractEntries(dest_fd.get(), data, entries, threads, error, placed);
  }
  if (stop == entries.size() && !key.empty() && found != known) found.save(options.record, key);

  if (stop == entries.size()) setFolderTimes(dest_fd.get(), entries);
  return stop == entries.size();
}

}  // namespace host::zip
