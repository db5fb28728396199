// Percent-encoding (RFC 3986), byte by byte, and the file URLs made with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// What stands as itself besides ASCII letters and digits: RFC 3986's unreserved
// characters, and those a URL path may hold as they are.
inline constexpr std::string_view kUnreservedCharacters = "-._~";
inline constexpr std::string_view kURLPathCharacters = "/-._~!$&'()*+,;=:@";

// Every byte but ASCII letters, digits and those in `keep` as "%XX" (upper case).
std::string percentEncode(std::string_view bytes, std::string_view keep);

// How a "%" not followed by two hex digits is taken: the whole text rejected,
// or the "%" kept as it stands.
enum class MalformedEscape { Reject, Keep };

// The bytes the escapes stand for, "%00" included; none only when `malformed`
// is Reject and an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, MalformedEscape malformed);

// "file://" and the path, escaped where a URL path cannot hold a byte as it is.
std::string fileURLWithPath(const std::string& path);

}  // namespace host
