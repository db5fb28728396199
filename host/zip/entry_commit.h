// The part of an extraction that goes in archive order: prepared entries put
// in place, what was prepared after a stop taken back, and the folders' times.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/foundation/error.h"
#include "host/zip/directory_scan.h"
#include "host/zip/prepared_entry.h"

namespace host::zip {

// Puts the prepared entry in place; false stops the extraction, error set.
bool commitEntry(int dest_fd, const std::string& temp_prefix, const Entry& e, const Prepared& p, NSErrorRef& error);

// Nothing of the entries after a stop stays: their written files go, and so
// do the folders they made when nothing else came to live in them.
void rollBackAfter(int dest_fd, const std::vector<Prepared>& prepared, std::size_t stop);

// The folders take their archive times, once all entries are out: writing into
// a folder changes its time.
void setFolderTimes(int dest_fd, const std::vector<Entry>& entries);

}  // namespace host::zip
