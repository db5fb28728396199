/*
 * Finds a response header by name and builds empty-bodied status responses.
 */
#include "host/http/response.h"

#include "host/foundation/string_compare.h"

namespace host::http {

std::optional<std::string> Response::header(std::string_view name) const {
  // The first case-insensitive match wins, so later duplicates are never returned.
  for (auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return v;
  return std::nullopt;
}

Response statusResponse(int status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace host::http
