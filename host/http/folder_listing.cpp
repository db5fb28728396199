#include "host/http/folder_listing.h"

#include <algorithm>
#include <string_view>

#include "host/foundation/string_compare.h"
#include "host/http/request_path.h"

namespace host::http {

namespace {

// Listing text: the names shown as themselves, with HTML's special characters
// written as references so that no name can inject markup into the page.
std::string htmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string folderListing(std::vector<ListingEntry> entries) {
  std::erase_if(entries, [](const ListingEntry& e) { return e.name.empty() || e.name[0] == '.'; });
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& x, const ListingEntry& y) { return localizedStandardCompare(x.name, y.name) < 0; });
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n";
  for (auto& e : entries) {
    std::string suffix = e.folder ? "/" : "";
    out += "<li><a href=\"" + percentEscape(e.name) + suffix + "\">" + htmlText(e.name) + suffix + "</a></li>\n";
  }
  out += "</ul>\n</body></html>\n";
  return out;
}

}  // namespace host::http
