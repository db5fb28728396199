// What an earlier extraction found in place: for each file that held its
// entry's data, the file's identity as the file system gave it then. A file that
// still has exactly that identity has not been written, replaced or had its
// mode or times changed since (its change time moves with any of those, and no
// user can set it back), so it holds the entry's data without being read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace host::zip {

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // type and permission bits
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity&) const = default;
};

class ExtractionRecord {
 public:
  // The record for this archive into this folder, from the file at path; empty
  // when there is none, it is damaged, or it was made for another archive or
  // folder.
  static ExtractionRecord load(const std::string& path, const std::string& key);
  // What identifies the archive (its file and a checksum of its central
  // directory, as held in memory) and the destination folder.
  static std::string keyOf(const struct stat& archive, const std::vector<unsigned char>& directory,
                           const struct stat& destination);

  // The identity name's file had when it was last found holding its entry's data.
  const FileIdentity* find(const std::string& name) const;

  // Records a file found holding its entry's data, when its identity can be
  // trusted: one whose times are not older than since (on the coarse clock, a
  // second before the extraction began) may have changed within the same time
  // stamp as it was looked at, and goes unrecorded.
  void add(const std::string& name, const FileIdentity& identity, std::int64_t since_ns);

  // Replaces the file at path in one step; false when it cannot be written.
  bool save(const std::string& path, const std::string& key) const;

  bool operator==(const ExtractionRecord&) const = default;

 private:
  std::unordered_map<std::string, FileIdentity> files_;
};

// The coarse real-time clock, in ns: the clock the file system stamps times with.
std::int64_t fileClockNow();

}  // namespace host::zip
