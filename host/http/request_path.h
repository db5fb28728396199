// Turning a request's path into the item it names inside a served folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/foundation/utf8.h"

namespace host::http {

// Decodes the percent-escapes of a URL path. None when an escape is malformed
// or the decoded bytes are not valid UTF-8 (the server answers that with 500).
std::optional<std::string> percentDecodePath(std::string_view raw);

// The relative path that a decoded path (with its base path cut off) names:
// ".." drops the last component kept so far and nothing above the start, "."
// and empty components are dropped, the rest joined with "/". The result never
// begins with "/" and holds no "." or ".." component, so it cannot leave the
// folder it is appended to.
std::string normalizePath(std::string_view path);

// Percent-escapes a name for a link target: everything but RFC 3986's
// unreserved characters is escaped, byte by byte of its UTF-8.
std::string percentEscape(std::string_view name);

using host::isValidUTF8;

}  // namespace host::http
