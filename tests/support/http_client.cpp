/*
 * Client helpers for tests of an HTTP server. httpRequest drives one libcurl transfer, and its
 * callbacks fill the HttpAnswer it returns: the body callback appends bytes and the header
 * callback collects name/value pairs. rawExchange writes exact bytes over a loopback TCP socket
 * and collects the reply, for requests that libcurl would not send as given. rawStatus reads the
 * code out of such a reply.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace test {

namespace {

// Case-insensitive equality, byte by byte; strings of different lengths never match.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Appends each chunk of the body to the std::string passed as WRITEDATA; returning the full count
// tells libcurl the chunk was taken.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Gets one header line at a time, with its CR/LF, and the HttpAnswer passed as HEADERDATA.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts a new response, so headers of an earlier interim answer are dropped and
  // only the last response's headers stay.
  if (line.starts_with("HTTP/")) {
    answer->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // Only spaces are trimmed from the front; a value of all spaces becomes "".
    value.erase(0, value.find_first_not_of(' '));
    answer->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

}  // namespace

// The first header whose name matches wins when a name repeats.
std::string HttpAnswer::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

bool HttpAnswer::has(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return iequals(h.first, name); });
}

HttpAnswer httpRequest(const std::string& url, const std::string& method, const std::vector<std::string>& headers,
                       const std::string& body) {
  // The static local runs libcurl's global setup once, on the first request.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps "/../" and "/./" in the URL so the server sees them unchanged.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Ignores any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // Giving the size explicitly lets an empty body still be sent as a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  // On a transport failure the status stays 0 and error holds libcurl's text.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// The reply is whatever arrived before the server closed or went quiet; it is "" when the socket
// or the connection fails.
std::string rawExchange(unsigned port, const std::string& bytes, int seconds, bool* closedByServer) {
  if (closedByServer) *closedByServer = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE.
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may answer and close before reading it all
      sent += static_cast<std::size_t>(n);
    }
    char buf[65536];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      // The wait restarts after every chunk, so the limit is per silence, not for the whole
      // exchange.
      if (::poll(&p, 1, seconds * 1000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero bytes is an orderly close; an error is counted as closed too.
      if (n <= 0) {
        if (closedByServer) *closedByServer = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// For "HTTP/1.1 404 Not Found" the first space is at index 8 and atoi reads "404 Not Found" as
// 404; a reply that does not start with "HTTP/1." gives 0.
int rawStatus(const std::string& response) {
  if (!response.starts_with("HTTP/1.")) return 0;
  auto space = response.find(' ');
  return space == std::string::npos ? 0 : std::atoi(response.c_str() + space + 1);
}

}  // namespace test
