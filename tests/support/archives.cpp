/*
 * Builds ZIP archives with minizip, writing entries in the order given and taking each one's
 * timestamp, Unix type and mode, and storage method from its ZipEntry. An entry with bad_crc is
 * written raw and closed with a checksum that differs from its data's, and this wins over deflate.
 * truncateFile shortens a finished file so tests can see a cut-off archive.
 */
#include "tests/support/archives.h"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace test {

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  // Missing folders on the way are made first; a bare file name has no parent and skips this.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create archive " + path.string());
  for (const auto& e : entries) {
    zip_fileinfo info{};
    std::tm tm{};
    // The DOS date carries no time zone, so the stored fields are the local clock's reading of
    // mtime; tm counts years from 1900, hence the full year below.
    localtime_r(&e.mtime, &tm);
    info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    // The Unix file-type bits for directory, symbolic link and regular file, joined with the
    // permission bits in the high half of the external attributes: a File with mode 0644 gives
    // 0100644 shifted left by 16.
    unsigned type_bits = e.type == ZipEntry::Folder ? 0040000 : e.type == ZipEntry::Link ? 0120000 : 0100000;
    if (e.unix_attributes) info.external_fa = static_cast<uLong>(type_bits | (e.mode & 07777)) << 16;
    // The DOS directory attribute is set for folders whether or not Unix attributes are written.
    if (e.type == ZipEntry::Folder) info.external_fa |= 0x10;
    // The high byte 3 marks the entry as made on Unix; 20 is the version field.
    uLong made_by = e.unix_attributes ? (3u << 8) | 20 : 20;
    bool raw = e.bad_crc;
    // A bad_crc entry is always stored uncompressed, since raw writing passes the data through as
    // given.
    int method = e.deflate && !raw ? Z_DEFLATED : 0;
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                made_by, 0, 0) != ZIP_OK)
      throw std::runtime_error("cannot add " + e.name + " to " + path.string());
    if (!e.data.empty() && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
      throw std::runtime_error("cannot write " + e.name + " into " + path.string());
    if (raw) {
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
      // XOR with a nonzero constant always changes the value, so the recorded checksum never
      // matches the data; the uncompressed size equals the stored size.
      zipCloseFileInZipRaw64(zip, e.data.size(), crc ^ 0xA5A5A5A5u);
    } else {
      zipCloseFileInZip(zip);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot finish archive " + path.string());
}

void truncateFile(const std::filesystem::path& path, std::uintmax_t size) { std::filesystem::resize_file(path, size); }

}  // namespace test
