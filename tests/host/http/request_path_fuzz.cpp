// libFuzzer target over the request path's decoding and normalisation: no
// input may crash them, and what normalisation returns can never climb out of
// the folder it is appended to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/http/request_path.h"

using namespace host::http;

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto decoded = percentDecodePath(raw);
  if (decoded) {
    check(isValidUTF8(*decoded));
    // Escaping and decoding again gives the same path back.
    auto again = percentDecodePath(percentEscape(*decoded));
    check(again && *again == *decoded);
  }
  const std::string& path = decoded ? *decoded : std::string(raw);
  std::string normal = normalizePath(path);
  check(normal.empty() || normal.front() != '/');
  check(normal.empty() || normal.back() != '/');
  std::size_t start = 0;
  while (start <= normal.size() && !normal.empty()) {
    auto end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    std::string_view component(normal.data() + start, end - start);
    check(!component.empty() && component != "." && component != "..");
    start = end + 1;
  }
  // Normal forms are fixed points, whatever the base they are cut from.
  check(normalizePath(normal) == normal);
  check(normalizePath("/" + normal + "/") == normal);
  check(normalizePath("../" + normal) == normal);
  return 0;
}
