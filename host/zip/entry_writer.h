// The part of an entry that can run ahead of archive order: its folders made,
// the file under its name compared with its data, and its data written under a
// temporary name beside that name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/zip/archive_reader.h"
#include "host/zip/directory_scan.h"
#include "host/zip/entry_plan.h"
#include "host/zip/prepared_entry.h"

namespace host::zip {

// One reader of the archive with its own handle, buffers and folder cache; one
// per worker thread.
class EntryWriter {
 public:
  EntryWriter(int dest_fd, const Archive& data, const std::string& temp_prefix, const EntryPlan& plan);
  ~EntryWriter();

  // Prepares entry e, the i-th, into p; returns the state it reached.
  int prepare(std::size_t i, const Entry& e, Prepared& p);

  // Forgets that the folders at and below path were checked: a file or link
  // now sits there.
  void forget(const std::string& path);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host::zip
