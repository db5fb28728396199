// The extraction of the scanned entries below a folder: on worker threads that
// write entries ahead under temporary names when the archive allows it, each
// entry put in place in archive order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/foundation/error.h"
#include "host/zip/archive_reader.h"
#include "host/zip/directory_scan.h"
#include "host/zip/extraction_record.h"

namespace host::zip {

// What an extraction knows in place before it starts, and records after.
struct PlacedFiles {
  const ExtractionRecord* known = nullptr;  // files left unread while their identity holds
  ExtractionRecord* found = nullptr;        // every file in place once all entries are out
  std::int64_t since_ns = 0;                // see ExtractionRecord::add
};

// Puts every entry in place below dest_fd, reading the archive data with
// up to threads workers; returns the index of the entry that stopped the
// extraction, error set, or entries.size().
std::size_t extractEntries(int dest_fd, const Archive& data, std::vector<Entry>& entries, unsigned threads,
                           NSErrorRef& error, const PlacedFiles& placed = {});

}  // namespace host::zip
