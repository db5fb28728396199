// What a handler is given of a request and what it answers, independent of the
// HTTP library, which only carries the request in and the response out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/foundation/unique_fd.h"

namespace host::http {

struct Request {
  std::string_view method;  // "GET" or "HEAD" by the time a handler sees it
  std::string path;         // percent-decoded, without the query
  // A request header by name (case-insensitive), or none; the text lives as
  // long as the request.
  std::function<std::optional<std::string_view>(const char*)> header;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file answer: its descriptor, and the byte span to send.
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// An empty-bodied answer with a status.
Response statusResponse(int status);

}  // namespace host::http
