#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

// What a client received for one request.
struct HttpAnswer {
  long status = 0;  // 0 when no answer came
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // The value of a header (names compared without case), or "" ; has() tells
  // an empty value from a missing header.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

// A request made with libcurl, the path sent exactly as given (no dot-segment
// squashing). Extra headers are "Name: value" lines.
HttpAnswer httpRequest(const std::string& url, const std::string& method = "GET",
                       const std::vector<std::string>& headers = {}, const std::string& body = "");

// Sends raw bytes to 127.0.0.1:port and returns everything read until the
// server closes the connection (or `seconds` pass without a byte, which
// `closedByServer` tells apart).
std::string rawExchange(unsigned port, const std::string& bytes, int seconds = 20, bool* closedByServer = nullptr);

// The status code of a raw HTTP response, or 0.
int rawStatus(const std::string& response);

}  // namespace test
