/*
 * Gives minizip file callbacks that read one open descriptor with pread, so handles need no shared
 * file offset. Each handle's Cursor keeps its own position and caches one window of bytes. Once
 * holdDirectory has stored the central directory, reads at or past directory_at come from that
 * in-memory copy. openArchive passes a Source as the callbacks' opaque value, so the caller learns
 * which cursor minizip opened.
 */
#include "host/zip/archive_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/foundation/file_io.h"

namespace host::zip {

std::size_t Cursor::read(void* buf, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    // Until holdDirectory stores an offset, directory_at is UINT64_MAX, so this branch never runs
    // and every read goes to the file.
    if (pos >= archive.directory_at) {
      if (pos >= archive.size) break;
      // For example, with size 100, directory_at 80, pos 90 and 20 bytes wanted, n is 10; the next
      // pass finds pos at 100 and stops, returning 10.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, archive.size - pos));
      std::memcpy(out + done, archive.directory.data() + (pos - archive.directory_at), n);
      done += n;
      pos += n;
      continue;
    }
    if (pos >= at && pos < at + held) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, at + held - pos));
      std::memcpy(out + done, window.get() + (pos - at), n);
      done += n;
      pos += n;
      continue;
    }
    // A request of at least one window goes straight into the caller's buffer. A smaller one
    // refills the window and loops to copy from it.
    bool direct = size - done >= kWindow;
    std::size_t want = direct ? size - done : kWindow;
    // Capped at directory_at so that the file is never read for bytes already held in memory.
    if (pos + want > archive.directory_at) want = static_cast<std::size_t>(archive.directory_at - pos);
    ssize_t got = ::pread(archive.fd, direct ? out + done : window.get(), want, static_cast<off_t>(pos));
    // Interrupted reads are retried.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero bytes means end of file; only a negative result marks failed.
      failed = got < 0;
      break;
    }
    if (direct) {
      done += static_cast<std::size_t>(got);
      pos += static_cast<std::uint64_t>(got);
    } else {
      // The window now covers [pos, pos + got), and the next pass copies from it.
      at = pos;
      held = static_cast<std::size_t>(got);
    }
  }
  return done;
}

namespace {

voidpf ZCALLBACK openCursor(voidpf opaque, const void*, int) {
  auto& source = *static_cast<Source*>(opaque);
  // The cursor is stored in the Source as well as returned, and that is how the caller reaches
  // this handle's stream.
  return source.cursor = new Cursor(source.archive);
}

uLong ZCALLBACK readCursor(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<Cursor*>(stream)->read(buf, size);
}

// The archive is only read; writes report zero bytes.
uLong ZCALLBACK writeCursor(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellCursor(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->pos; }

long ZCALLBACK seekCursor(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& c = *static_cast<Cursor*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: c.pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: c.pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: c.pos = c.archive.size + offset; return 0;
    default: return -1;
  }
}

int ZCALLBACK closeCursor(voidpf, voidpf stream) {
  // Frees the cursor that openCursor allocated.
  delete static_cast<Cursor*>(stream);
  return 0;
}

int ZCALLBACK cursorError(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->failed ? 1 : 0; }

}  // namespace

unzFile openArchive(Source& source) {
  zlib_filefunc64_def io{openCursor, readCursor,  writeCursor, tellCursor,
                         seekCursor, closeCursor, cursorError, &source};
  // minizip hands the name only to the open callback, which reads the archive
  // already open.
  return unzOpen2_64(nullptr, &io);
}

void holdDirectory(unzFile zip, Archive& archive) {
  std::uint64_t at = unzGetOffset64(zip);
  // Skipped when minizip reports no offset, when the offset lies outside the file, or when the
  // tail exceeds 16 MiB (16 << 20 bytes); reads then stay on the file.
  if (at == 0 || at >= archive.size || archive.size - at > (16u << 20)) return;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(archive.size - at));
  // A short read leaves directory_at unset, so nothing reads from a partial copy.
  if (preadFull(archive.fd, bytes.data(), bytes.size(), at) != bytes.size()) return;
  archive.directory = std::move(bytes);
  // Set last, after the bytes are in place, because Cursor::read switches to memory as soon as
  // directory_at is below the read position.
  archive.directory_at = at;
}

}  // namespace host::zip
