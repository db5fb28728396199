// The ZIP extractor: an archive extracted into a folder, replacing existing
// files, without a password. Both paths are used unchanged.
#pragma once

#include <string>

#include "host/foundation/error.h"

namespace host::zip {

// The extractor's own error domain, and the codes of its errors.
inline constexpr const char* ZipErrorDomain = "ZipExtractorErrorDomain";
enum ZipErrorCode : long {
  FailedOpenZip = -1,        // "failed to open zip file"
  FailedOpenFileInZip = -2,  // "failed to open first file in zip file", "failed to open file in zip file"
  FileInfoNotLoadable = -3,  // "failed to retrieve info for file", "crc check failed for file"
  SymbolicLinkFailed = -4,   // a link that cannot be made, or an item in its way that stays
  FileWriteFailed = -5,      // "Failed to write file (check your free space)"
  InvalidArguments = -6,     // "received invalid argument(s)"
};

struct Options {
  // Worker threads that write entries; 0 picks one per core (at most 8).
  unsigned threads = 0;
  // A file where the extraction keeps what it found in place, so that the next
  // extraction of the same archive into the same folder reads no file that has
  // not changed since; empty for none. A missing or damaged one only costs the
  // full comparison.
  std::string record;
};

// Extracts every entry below destination, making missing folders (destination
// included). Entry names are normalised so that nothing lands outside the
// destination, and an entry whose path would pass through a symbolic link is
// skipped like one whose file cannot be created. Files keep the archive's
// modification time and permission bits (owner read and write added), links are
// made again, folders get their times once all entries are out; "__MACOSX/" is
// skipped.
//
// An entry whose file cannot be created is skipped; lack of space or of file
// descriptors, or an entry that cannot be opened, read or written, stops the
// extraction with the entries before it written and none after it. Each file
// appears under its name only once completely written; what an extraction that
// was killed wrote ahead under temporary names is removed by the next one into
// the same folder, once the killed process no longer runs. A file already under an
// entry's name that holds the entry's bytes (a regular file of ours, with no
// other name) stays, and takes the entry's mode and time when its turn comes.
//
// Returns true on success. error is set on every return: none after success,
// the failure's error otherwise, except that a failure to read an entry's data
// that is not a checksum failure leaves it none.
bool extractArchive(const std::string& archive, const std::string& destination, NSErrorRef& error,
                    Options options = {});

}  // namespace host::zip
