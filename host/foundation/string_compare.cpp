/*
 * Compares names byte by byte, with ASCII letters folded to lower case through tolower, and orders
 * them with runs of digits compared by numeric value.
 */
#include "host/foundation/string_compare.h"

#include <algorithm>
#include <cctype>

namespace host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The unsigned char cast keeps bytes above 127 in tolower's valid range.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare digit runs by value: skip leading zeros, then longer is larger.
      std::size_t si = i, sj = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      std::string_view da = a.substr(si, i - si), db = b.substr(sj, j - sj);
      // Leading zeros are dropped: "007" becomes "7", and an all-zero run such as "00" becomes
      // empty, the same as "0".
      da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
      db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
      // More significant digits means larger: "file10" sorts after "file9", since two digits beat
      // one.
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (int c = da.compare(db)) return c < 0 ? -1 : 1;
      // Equal values go on with the bytes after both runs; runs that differ only in leading zeros
      // are left to the final byte comparison.
      continue;
    }
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i, ++j;
  }
  // When one is a prefix of the other under these rules, the shorter sorts first.
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Everything matched apart from case and zeros, so the raw bytes decide: "a" and "A", or "07"
  // and "7", still differ, and 0 comes only for identical strings.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace host
