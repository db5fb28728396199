/*
 * Maps a path's file extension to a media type. The extension is lower-cased and checked first
 * against a fixed css entry. It is then looked up in a table read from /etc/mime.types on the
 * first call and kept for the process.
 */
#include "host/http/content_type.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace host::http {

namespace {

const std::unordered_map<std::string, std::string>& mimeTable() {
  static const auto table = [] {
    std::unordered_map<std::string, std::string> t;
    // A missing file leaves the table empty, so every extension except css falls back to
    // application/octet-stream.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      // Everything from a '#' on is a comment; a line with a type but no extensions adds nothing.
      if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) t.emplace(ext, type);  // the first type named for an extension wins
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string contentTypeForPath(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // Only the last path component is examined. "archive." and "README" have no extension; ".bashrc"
  // yields "bashrc".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "css") return "text/css";
  auto& table = mimeTable();
  auto it = table.find(ext);
  return it == table.end() ? "application/octet-stream" : it->second;
}

}  // namespace host::http
