// The media type a file is served as.
#pragma once

#include <string>
#include <string_view>

namespace host::http {

// "text/css" for "css", else the system's MIME table (/etc/mime.types), else
// "application/octet-stream"; by the extension in lower case.
std::string contentTypeForPath(std::string_view path);

}  // namespace host::http
