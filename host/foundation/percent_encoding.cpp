/*
 * Percent-encodes and decodes byte by byte, using local tests for ASCII letters and digits and for
 * hex digits. File URLs are built by encoding a path with the URL path characters kept.
 */
#include "host/foundation/percent_encoding.h"

namespace host {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEncode(std::string_view bytes, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // The unsigned cast makes both halves fall in 0..15 for bytes above 127 too: 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, MalformedEscape malformed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // i + 2 < size makes sure both digits exist; for "%4" at the end, hi is -1 and lo is never
    // read.
    int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
    if (lo < 0) {
      if (malformed == MalformedEscape::Reject) return std::nullopt;
      // Keep mode copies only the '%' and goes on with the next byte, so "%zz" stays "%zz".
      out += '%';
      continue;
    }
    // "%2F" gives 2*16+15 = 47, which is '/'; i += 2 skips both digits.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string fileURLWithPath(const std::string& path) { return "file://" + percentEncode(path, kURLPathCharacters); }

}  // namespace host
