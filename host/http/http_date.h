// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"); parsing also takes the two
// obsolete forms HTTP/1.1 still allows.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace host::http {

std::string httpDate(std::time_t t);
// The same written into `out` (kHTTPDateLength characters and a NUL).
constexpr std::size_t kHTTPDateLength = 29;
void formatHTTPDate(std::time_t t, char (&out)[kHTTPDateLength + 1]);
std::optional<std::time_t> parseHTTPDate(std::string_view text);

}  // namespace host::http
