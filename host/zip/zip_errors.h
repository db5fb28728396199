// The errors the extractor reports, and the reasons that stop it.
#pragma once

#include <cerrno>
#include <cstring>

#include "host/zip/zip_extractor.h"

namespace host::zip {

inline NSErrorRef zipError(long code, const char* message) { return NSError::make(ZipErrorDomain, code, message); }

inline NSErrorRef systemError(int err) { return NSError::make(NSPOSIXErrorDomain, err, std::strerror(err)); }

inline NSErrorRef checksumError() { return zipError(FileInfoNotLoadable, "crc check failed for file"); }

// Creating a file for these reasons stops the extraction; any other reason
// skips the entry.
inline bool isResourceShortage(int err) { return err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE; }

}  // namespace host::zip
