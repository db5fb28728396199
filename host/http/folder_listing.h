// The page that lists a folder's entries.
#pragma once

#include <string>
#include <vector>

namespace host::http {

struct ListingEntry {
  std::string name;
  bool folder = false;
};
// The listing document of a folder's entries (sorted and filtered here).
std::string folderListing(std::vector<ListingEntry> entries);

}  // namespace host::http
