/*
 * Reads the records of an open minizip archive's central directory, from the current one on, into
 * Entry values. For each record it normalises the name, picks a kind, and sets the permission
 * bits, modification time, size, checksum and whether the bytes are stored uncompressed. entryTime
 * looks for the extended timestamp first and otherwise converts the DOS date through mktime,
 * caching results for the whole scan. A failed read or step ends the list with a Broken entry.
 */
#include "host/zip/directory_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace host::zip {

namespace {

// Backslashes become "/", and "." and ".." resolve as if below a root.
std::string normalise(std::string raw) {
  std::replace(raw.begin(), raw.end(), '\\', '/');
  std::vector<std::string_view> parts;
  std::string_view rest = raw;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." is dropped, not kept: "../../etc/x" becomes "etc/x", and "a/./b/../c"
      // becomes "a/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The modification time: the extended timestamp field when present (UTC),
// else the DOS date, which is local time. Converted local times are kept by
// DOS date: mktime reads the time zone file again at every call, and the
// entries of an archive mostly share a few times.
std::time_t entryTime(const unz_file_info64& info, const unsigned char* extra, std::size_t extra_len,
                      std::unordered_map<uLong, std::time_t>& local_times) {
  std::size_t at = 0;
  // Each extra record is a little-endian two-byte tag and two-byte length, then its data. A length
  // running past the end stops the walk.
  while (at + 4 <= extra_len) {
    unsigned tag = extra[at] | extra[at + 1] << 8;
    std::size_t len = extra[at + 2] | extra[at + 3] << 8;
    const unsigned char* data = extra + at + 4;
    if (at + 4 + len > extra_len) break;
    // Flag bit 0 says a modification time follows in four little-endian bytes. It is read as
    // signed, so times before 1970 come out negative.
    if (tag == 0x5455 && len >= 5 && (data[0] & 1)) {
      return static_cast<std::time_t>(static_cast<std::int32_t>(std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 |
                                                                std::uint32_t(data[3]) << 16 |
                                                                std::uint32_t(data[4]) << 24));
    }
    at += 4 + len;
  }
  if (auto known = local_times.find(info.dosDate); known != local_times.end()) return known->second;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
  tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return local_times[info.dosDate] = std::mktime(&tm);
}

}  // namespace

void scan(unzFile zip, std::vector<Entry>& entries) {
  // Passing one byte less than this buffer keeps its last byte zero, so even a 65535-byte name
  // ends as a C string.
  std::vector<char> name(65536);
  std::vector<unsigned char> extra(65536);
  std::unordered_map<uLong, std::time_t> local_times;
  for (;;) {
    unz_file_info64 info{};
    Entry e;
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size() - 1, extra.data(), extra.size(), nullptr, 0) !=
            UNZ_OK ||
        unzGetFilePos64(zip, &e.pos) != UNZ_OK) {
      e.kind = Kind::Broken;
      entries.push_back(std::move(e));
      return;
    }
    std::string raw(name.data());
    std::replace(raw.begin(), raw.end(), '\\', '/');
    e.name = normalise(raw);
    // A "made by" host of 3 (Unix) keeps st_mode in the high 16 bits of the external attributes;
    // other hosts give 0.
    std::uint32_t unix_mode = (info.version >> 8) == 3 ? static_cast<std::uint32_t>(info.external_fa >> 16) : 0;
    bool folder = raw.ends_with('/') || (info.external_fa & 0x10) || S_ISDIR(unix_mode);
    // The raw name is checked too because normalising can change it, as "./__MACOSX/a" does. Names
    // such as "." or "../" normalise to empty and are skipped.
    if (raw.starts_with("__MACOSX/") || e.name.empty() || e.name.starts_with("__MACOSX/")) {
      e.kind = Kind::Skip;
    } else if (folder) {
      e.kind = Kind::Folder;
    } else if (S_ISLNK(unix_mode)) {
      e.kind = Kind::Link;
    } else {
      e.kind = Kind::File;
    }
    // Unix permission bits win; otherwise the DOS read-only attribute gives 0444; otherwise
    // Entry's default 0644 stays.
    if (unix_mode & 0777)
      e.mode = unix_mode & 0777;
    else if (info.external_fa & 0x01)
      e.mode = 0444;
    e.mtime = entryTime(info, extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size()), local_times);
    e.size = info.uncompressed_size;
    e.crc = static_cast<std::uint32_t>(info.crc);
    // Method 0, not encrypted, and equal sizes.
    e.stored = info.compression_method == 0 && !(info.flag & 1) && info.compressed_size == info.uncompressed_size;
    entries.push_back(std::move(e));
    int next = unzGoToNextFile(zip);
    // Anything but the normal end adds a Broken entry with no position.
    if (next == UNZ_END_OF_LIST_OF_FILE) return;
    if (next != UNZ_OK) {
      Entry broken;
      broken.kind = Kind::Broken;
      entries.push_back(std::move(broken));
      return;
    }
  }
}

}  // namespace host::zip
