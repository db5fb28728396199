// What an extraction decides before any entry goes out: whether entries may be
// written ahead of archive order, which files in place it may keep, and which
// it knows, from an earlier extraction's record, to hold their entries' data.
#pragma once

#include <cstdint>
#include <vector>

#include "host/zip/directory_scan.h"
#include "host/zip/extraction_record.h"
#include "host/zip/prepared_entry.h"

namespace host::zip {

class EntryPlan {
 public:
  // Plans the entries for up to threads workers, marking those that share a
  // name with another; known is what an earlier extraction found, or null.
  EntryPlan(int dest_fd, std::vector<Entry>& entries, unsigned threads, const ExtractionRecord* known);

  // Whether entries are written ahead by several workers.
  bool parallel() const { return parallel_; }

  // Whether an entry may keep a file already under its name: it always may
  // when entries go out one by one.
  bool mayKeep(const Entry& e) const { return !parallel_ || !e.repeated; }

  // Whether the file under the entry's name is one an earlier extraction found
  // holding this entry's data and is, by its identity, untouched since (its
  // identity then goes into p). Entries sharing a name go the full way: which
  // of them wrote the file is not known.
  bool knownInPlace(const Entry& e, Prepared& p) const;

  // Every file that was found in place, into found (see ExtractionRecord::add).
  void recordPlaced(const std::vector<Prepared>& prepared, ExtractionRecord& found, std::int64_t since_ns) const;

 private:
  int dest_fd_;
  const std::vector<Entry>& entries_;
  const ExtractionRecord* known_;
  bool parallel_ = false;
};

}  // namespace host::zip
