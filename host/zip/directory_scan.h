// The archive's central directory read into the entries to extract.
#pragma once

#include <sys/stat.h>
#include <unzip.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace host::zip {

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

// The mode an entry's file gets: its permission bits, owner read and write added.
inline mode_t fileMode(const Entry& e) { return (e.mode & 0777) | S_IRUSR | S_IWUSR; }

// Reads the central directory into entries. A record that cannot be read ends
// the list with a Broken entry, so that the entries before it still go out.
void scan(unzFile zip, std::vector<Entry>& entries);

}  // namespace host::zip
