/*
 * Decodes a request path, reduces a decoded path to a relative one that cannot climb above its
 * start, and escapes names for link targets; each function works on its input alone.
 */
#include "host/http/request_path.h"

#include <vector>

#include "host/foundation/percent_encoding.h"

namespace host::http {

std::optional<std::string> percentDecodePath(std::string_view raw) {
  auto out = percentDecode(raw, MalformedEscape::Reject);
  // A malformed escape and bytes that are not valid UTF-8 both give none.
  if (!out || !isValidUTF8(*out)) return std::nullopt;
  return out;
}

std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // "<=" still visits the part after the last slash; "a/../b/" gives "a", "..", "b" and "",
  // keeping only "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      // A ".." with nothing kept is dropped, so "../x" gives "x".
      if (!kept.empty()) kept.pop_back();
    } else if (!component.empty() && component != ".") {
      kept.push_back(component);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string percentEscape(std::string_view name) { return percentEncode(name, kUnreservedCharacters); }

}  // namespace host::http
