/*
 * Turns file status into identities, builds the key that ties a record to one archive and one
 * destination folder, and reads and writes the record as text. The text is a header line, the key
 * line, then one line per file with six numbers and the name. load believes a file only if the
 * header and key match and every line parses, so a record made for another archive or folder, or a
 * damaged one, comes back empty. save writes a whole new file beside the old one and renames it
 * over the old one.
 */
#include "host/zip/extraction_record.h"

#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host::zip {

namespace {

constexpr const char* kHeader = "renhost extraction record 1";

// Folds seconds and nanoseconds into one count, e.g. 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint32_t>(st.st_mode),
          nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim)};
}

std::int64_t fileClockNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return nanoseconds(ts);
}

// The CRC covers the central directory bytes as held in memory. An empty directory keeps the CRC's
// initial value, and its size 0 still appears in the key.
std::string ExtractionRecord::keyOf(const struct stat& archive, const std::vector<unsigned char>& directory,
                                    const struct stat& destination) {
  uLong crc = crc32(0, nullptr, 0);
  if (!directory.empty()) crc = crc32(crc, directory.data(), static_cast<uInt>(directory.size()));
  const FileIdentity a = FileIdentity::of(archive);
  std::ostringstream key;
  key << "archive " << a.dev << ' ' << a.ino << ' ' << a.size << ' ' << a.mtime_ns << ' ' << a.ctime_ns << ' '
      << directory.size() << ' ' << crc << " into " << destination.st_dev << ' ' << destination.st_ino;
  return key.str();
}

ExtractionRecord ExtractionRecord::load(const std::string& path, const std::string& key) {
  ExtractionRecord record;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  // Every record ends its last line; one that does not was cut short.
  const std::string text = content.str();
  // This also rejects a missing or unreadable file, since the stream then yields empty text.
  if (text.empty() || text.back() != '\n') return record;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader || !std::getline(in, line) || line != key) return record;
  // Lines of "dev ino size mode mtime ctime name"; one damaged line and none of
  // the record is believed.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FileIdentity id;
    // The single space after ctime separates it from the name. The rest of the line, spaces
    // included, is taken as the name.
    if (!(fields >> id.dev >> id.ino >> id.size >> id.mode >> id.mtime_ns >> id.ctime_ns) || fields.get() != ' ')
      return {};
    std::string name;
    std::getline(fields, name);
    if (name.empty()) return {};
    record.files_[name] = id;
  }
  return record;
}

const FileIdentity* ExtractionRecord::find(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

void ExtractionRecord::add(const std::string& name, const FileIdentity& identity, std::int64_t since_ns) {
  // A name with a newline would split its line and make the whole record fail to load.
  if (name.empty() || name.find('\n') != std::string::npos) return;
  // Example: with since_ns at 1000 ns, a file with mtime 999 and ctime 1000 is left out.
  if (identity.mtime_ns >= since_ns || identity.ctime_ns >= since_ns) return;
  files_[name] = identity;
}

bool ExtractionRecord::save(const std::string& path, const std::string& key) const {
  std::error_code ec;
  // Errors here are ignored; a folder that is still missing makes the write fail below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ostringstream out;
  out << kHeader << '\n' << key << '\n';
  for (const auto& [name, id] : files_)
    out << id.dev << ' ' << id.ino << ' ' << id.size << ' ' << id.mode << ' ' << id.mtime_ns << ' ' << id.ctime_ns
        << ' ' << name << '\n';
  // The process id in the temporary name keeps two processes saving at once from writing the same
  // temporary file.
  std::string temp = path + ".new~" + std::to_string(::getpid());
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // On a failed rename the old record stays, and the temporary file is removed.
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace host::zip
