// The archive as minizip reads it: positioned reads of one descriptor through a
// small window per handle, and the central directory, read once, from memory.
// minizip's own stdio reads cost a seek and a read call for nearly every record,
// which made reading a large archive's directory a good part of the whole
// extraction.
#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host::zip {

inline constexpr std::size_t kWindow = 4096;

struct Archive {
  int fd;
  std::uint64_t size;
  std::uint64_t directory_at = UINT64_MAX;  // where the bytes held in directory start
  std::vector<unsigned char> directory;     // the central directory and all after it
};

// One handle's reading position.
struct Cursor {
  explicit Cursor(const Archive& a) : archive(a) {}
  const Archive& archive;
  std::unique_ptr<unsigned char[]> window{new unsigned char[kWindow]};  // the bytes at [at, at + held)
  std::uint64_t at = 0;
  std::size_t held = 0;
  std::uint64_t pos = 0;
  bool failed = false;

  // Reads up to size bytes at pos and moves past them; fewer at the end of the
  // archive or on a read error (failed).
  std::size_t read(void* buf, std::size_t size);
};

// The handle's cursor, for reading entries' data past minizip.
struct Source {
  const Archive& archive;
  Cursor* cursor = nullptr;
};

// Opens a minizip handle on source's archive; source.cursor is that handle's
// cursor.
unzFile openArchive(Source& source);

// Holds the central directory in memory from its first record on, when it is
// of a sensible size; reads of it go to the file otherwise.
void holdDirectory(unzFile zip, Archive& archive);

}  // namespace host::zip
