// ZIP archives for tests, hostile ones included.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct ZipEntry {
  enum Type { File, Folder, Link };
  std::string name;  // stored exactly as given ("../x", "/abs", "a\\b" included)
  std::string data;  // a link's target for Link
  Type type = File;
  unsigned mode = 0644;
  std::time_t mtime = 1600000000;  // even: DOS times have two-second steps
  bool deflate = false;
  bool bad_crc = false;         // stores a checksum that does not match the data
  bool unix_attributes = true;  // made on Unix (mode in the high external bits)
};

// Writes the entries in order into a new archive at path.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Cuts a file down to its first size bytes.
void truncateFile(const std::filesystem::path& path, std::uintmax_t size);

}  // namespace test
