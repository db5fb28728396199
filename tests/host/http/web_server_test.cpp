/*
 * Exercises the static-file WebServer end to end over real sockets, along with the helpers it is
 * built from. These cover path decoding and normalisation, folder listings and their order, HTTP
 * dates, entity tags and conditional answers, byte ranges, and opening items beneath a folder
 * without following links. They also cover method handling, malformed and silent clients,
 * listening addresses, and the server's life cycle and background suspension. Most cases share one
 * server from shared(), started once over the fixture folder with three handlers. Cases that stop
 * the server, change its time-out or move its folder build their own with folderServer. Requests
 * go through the test HTTP client, which reports the status, headers, body and a transport error
 * string.
 */
#include "host/http/web_server.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "host/foundation/string_compare.h"
#include "host/http/directory_handler.h"
#include "host/http/folder_listing.h"
#include "host/http/http_date.h"
#include "host/http/interface_address.h"
#include "host/http/open_beneath.h"
#include "host/uikit/application.h"
#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_folder.h"

namespace {

using host::WebServer;

// A server that serves `folder` under "/" as the viewer installs it, not started.
std::shared_ptr<WebServer> folderServer(const std::filesystem::path& folder) {
  auto server = std::make_shared<WebServer>();
  // No index file, 0, and ranges off; the last argument is what makes /ranged/ answer spans in the
  // Ranges test.
  server->addGETHandlerForBasePath("/", folder.string(), std::nullopt, 0, false);
  return server;
}

// One server over the fixture folder for every request case: "/" serves the
// folder as the viewer installs it; "/ranged/" and "/indexed/" show the
// handler's other arguments.
class ServedFolder {
 public:
  // The constructor builds the folder, registers the three handlers and starts the server;
  // started_ keeps the outcome so each case can assert it instead of construction failing.
  ServedFolder() {
    test::makeWebFolder(folder());
    server_ = std::make_shared<WebServer>();
    server_->addGETHandlerForBasePath("/", folder(), std::nullopt, 0, false);
    server_->addGETHandlerForBasePath("/ranged/", folder(), std::nullopt, 0, true);
    server_->addGETHandlerForBasePath("/indexed/", folder(), std::string("index.html"), 60, false);
    // Port 0 lets the system pick a free port, which url() and port() read back.
    started_ = server_->startWithPort(0, std::nullopt);
  }
  ~ServedFolder() { server_->stop(); }

  std::string folder() const { return (home_ / "www").string(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  unsigned port() const { return server_->port(); }
  bool started() const { return started_; }
  const std::shared_ptr<WebServer>& server() const { return server_; }

 private:
  test::TempDir home_;
  std::shared_ptr<WebServer> server_;
  bool started_ = false;
};

ServedFolder& shared() {
  // Initialisation of a function-local static happens once even when several threads reach it
  // first, so concurrent cases share a single server.
  static ServedFolder* s = new ServedFolder;  // lives for the process, like the served tree
  return *s;
}

// HTTP's connection options are tokens, compared without regard to case; the
// library writes "close".
bool closes(const test::HttpAnswer& a) { return strcasecmp(a.header("Connection").c_str(), "Close") == 0; }

struct PathCase {
  const char* name;
  const char* path;
  long status;
  const char* contentType;  // "" for no body
  std::string body;         // the whole expected body, or "" to skip
};

// Lets gtest print a failing parameter by its case name.
std::ostream& operator<<(std::ostream& o, const PathCase& c) { return o << c.name; }

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, AnswersWithStatusTypeAndBody) {
  const auto& c = GetParam();
  ASSERT_TRUE(shared().started());
  auto a = test::httpRequest(shared().url(c.path));
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.status, c.status);
  // An empty contentType is the marker for an answer with no body, so the type is checked only
  // when a body is expected.
  if (*c.contentType) {
    EXPECT_EQ(a.header("Content-Type"), c.contentType);
  } else {
    EXPECT_EQ(a.body, "");
  }
  if (!c.body.empty()) {
    EXPECT_EQ(a.body, c.body);
  }
  // Content-Length must match the received body for every answer, error answers with empty bodies
  // included.
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
  // Every answer closes its connection and names the server and the date.
  EXPECT_TRUE(closes(a));
  EXPECT_EQ(a.header("Server"), WebServer::serverName());
  EXPECT_NE(a.header("Date").find(" GMT"), std::string::npos);
  // Only a full answer carries the cache age.
  EXPECT_EQ(a.has("Cache-Control"), c.status == 200);
  // The "/" handler has ranges off, so it never advertises them.
  EXPECT_FALSE(a.has("Accept-Ranges"));
}

const std::string kIndex = test::kIndexPage;

// Dot-dot past the root is dropped rather than refused, so those paths reach /index.html. Encoded,
// double-encoded and backslash forms of dot-dot, links, a FIFO, a file used as a folder, and an
// encoded NUL all answer 404. Malformed escapes and invalid UTF-8 answer 500. A dot-name is served
// when asked for by name. Types follow the extension without regard to case, with
// application/octet-stream when there is no extension. Only /indexed/ serves index.html for a
// folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    testing::Values(PathCase{"QueryIgnored", "/index.html?1234", 200, "text/html", kIndex},
                    PathCase{"WithoutQuery", "/index.html", 200, "text/html", kIndex},
                    PathCase{"LeadingDotDot", "/../index.html", 200, "text/html", kIndex},
                    PathCase{"MoreDotDotThanFolders", "/sub/../../index.html", 200, "text/html", kIndex},
                    PathCase{"DoubledSlashAndDot", "//sub/./inner.txt", 200, "text/plain", "inner\n"},
                    PathCase{"EncodedDotDot", "/%2e%2e/secret.txt", 404, "", ""},
                    PathCase{"EncodedSlashDotDot", "/sub%2f..%2f..%2fsecret.txt", 404, "", ""},
                    PathCase{"DoubleEncodedDotDot", "/%252e%252e/secret.txt", 404, "", ""},
                    PathCase{"BackslashDotDot", "/..%5Csecret.txt", 404, "", ""},
                    PathCase{"RawBackslashDotDot", "/..\\secret.txt", 404, "", ""},
                    PathCase{"SymbolicLink", "/link", 404, "", ""},
                    PathCase{"ThroughFolderLink", "/linkdir/passwd", 404, "", ""},
                    PathCase{"Fifo", "/pipe", 404, "", ""}, PathCase{"Missing", "/missing.html", 404, "", ""},
                    PathCase{"FileAsFolder", "/index.html/x", 404, "", ""},
                    PathCase{"EncodedNul", "/index.html%00.txt", 404, "", ""},
                    PathCase{"HiddenFileByName", "/.hidden", 200, "application/octet-stream", "hidden\n"},
                    PathCase{"BadEscape", "/bad%zz", 500, "", ""}, PathCase{"TruncatedEscape", "/bad%2", 500, "", ""},
                    PathCase{"NotUTF8", "/%C3%28", 500, "", ""}, PathCase{"Css", "/style.css", 200, "text/css", ""},
                    PathCase{"NoExtension", "/README", 200, "application/octet-stream", "plain bytes\n"},
                    PathCase{"UpperCaseExtension", "/image.PNG", 200, "image/png", ""},
                    PathCase{"EscapedBlank", "/a%20name.txt", 200, "text/plain", "with a blank\n"},
                    PathCase{"IndexFileWhenAsked", "/indexed/", 200, "text/html", kIndex}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The "/" handler has no index file, so the folder is listed; a listing is sent with no-cache and
// no ETag.
TEST(Listing, RootIsListedEvenWithIndexHtml) {
  ASSERT_TRUE(shared().started());
  auto a = test::httpRequest(shared().url("/"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(a.has("ETag"));
  // Hidden names, the links and the FIFO are left out; digits sort by value,
  // letters without regard to case.
  EXPECT_EQ(a.body,
            "<!DOCTYPE html>\n"
            "<html><head><meta charset=\"utf-8\"></head><body>\n"
            "<ul>\n"
            "<li><a href=\"a%20name.txt\">a name.txt</a></li>\n"
            "<li><a href=\"file9.txt\">file9.txt</a></li>\n"
            "<li><a href=\"file10.txt\">file10.txt</a></li>\n"
            "<li><a href=\"image.PNG\">image.PNG</a></li>\n"
            "<li><a href=\"index.html\">index.html</a></li>\n"
            "<li><a href=\"README\">README</a></li>\n"
            "<li><a href=\"style.css\">style.css</a></li>\n"
            "<li><a href=\"sub/\">sub/</a></li>\n"
            "</ul>\n"
            "</body></html>\n");
}

TEST(Listing, SubFolderAndEscapedNames) {
  ASSERT_TRUE(shared().started());
  // The body is the listing of the sub folder, holding its one file.
  EXPECT_NE(test::httpRequest(shared().url("/sub/")).body.find("<li><a href=\"inner.txt\">inner.txt</a></li>"),
            std::string::npos);
  // Markup in a name is shown as text, never as markup.
  EXPECT_EQ(host::http::folderListing({{"<b>&\"x", false}, {"é ü", true}}),
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n"
            "<li><a href=\"%3Cb%3E%26%22x\">&lt;b&gt;&amp;&quot;x</a></li>\n"
            "<li><a href=\"%C3%A9%20%C3%BC/\">é ü/</a></li>\n</ul>\n</body></html>\n");
}

// Twenty-four simultaneous requests must each return exactly the first body, so no listing is cut
// short or mixed with another.
TEST(Listing, RepeatedAndSimultaneousListingsAreWhole) {
  ASSERT_TRUE(shared().started());
  for (const char* path : {"/", "/sub/"}) {
    SCOPED_TRACE(path);
    const std::string first = test::httpRequest(shared().url(path)).body;
    ASSERT_NE(first.find("</a></li>"), std::string::npos);
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(24);
    for (std::size_t i = 0; i < bodies.size(); ++i)
      clients.emplace_back([&, i] { bodies[i] = test::httpRequest(shared().url(path)).body; });
    for (auto& t : clients) t.join();
    for (auto& b : bodies) EXPECT_EQ(b, first);
  }
}

// Runs of digits compare by value (9 before 10, and 007 before 8 because 7 < 8), letters compare
// without regard to case, and a prefix sorts first.
TEST(StandardCompare, OrdersLikeTheFileBrowser) {
  using host::localizedStandardCompare;
  EXPECT_LT(localizedStandardCompare("file9", "file10"), 0);
  EXPECT_LT(localizedStandardCompare("abc", "ABD"), 0);
  EXPECT_LT(localizedStandardCompare("a", "ab"), 0);
  EXPECT_GT(localizedStandardCompare("b", "A"), 0);
  EXPECT_LT(localizedStandardCompare("x007", "x8"), 0);
  EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
}

TEST(HTTPDate, FormatsAndParsesBack) {
  struct Case {
    std::time_t t;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},  {1709210096, "Thu, 29 Feb 2024 12:34:56 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::http::httpDate(c.t), c.text);
    EXPECT_EQ(host::http::parseHTTPDate(c.text), c.t);
  }
}

// Bodies on either side of the size up to which a file is read into memory
// and sent with its headers; larger ones are sent from the file.
TEST(FileAnswer, BodiesOfEverySizeArriveWhole) {
  ASSERT_TRUE(shared().started());
  // The sizes are 0, 1, each side of 65536, and 3 << 20 = 3145728 bytes.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65535), std::size_t(65536), std::size_t(65537),
                           std::size_t(3 << 20)}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Letters step by 7 and shift once every 251 bytes, so misplaced blocks differ: i = 0 gives
    // 'a', i = 1 gives 'h', and i = 251 gives (1757 + 1) % 26 = 16, which is 'q'.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    const std::string name = "/size-" + std::to_string(size) + ".bin";
    // Files are added to the live shared folder, and the next request finds them without a
    // restart.
    test::writeFile(shared().folder() + name, content);
    auto get = test::httpRequest(shared().url(name));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("Content-Length"), std::to_string(size));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of body.
    EXPECT_TRUE(get.body == content) << "body of " << get.body.size() << " bytes differs";
    EXPECT_TRUE(closes(get));
    // HEAD must report the same length and send no body.
    auto head = test::httpRequest(shared().url(name), "HEAD");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(head.body, "");
  }
}

TEST(FileAnswer, CarriesSizeDateAndTag) {
  ASSERT_TRUE(shared().started());
  struct stat st {};
  ASSERT_EQ(::stat((shared().folder() + "/index.html").c_str(), &st), 0);
  char etag[96];
  // The tag is inode/mtime seconds/mtime nanoseconds, unquoted, built here from stat just as the
  // server is expected to build it.
  std::snprintf(etag, sizeof etag, "%llu/%li/%li", (unsigned long long)st.st_ino, (long)st.st_mtim.tv_sec,
                (long)st.st_mtim.tv_nsec);
  auto a = test::httpRequest(shared().url("/index.html"));
  EXPECT_EQ(a.header("ETag"), etag);
  EXPECT_EQ(a.header("Last-Modified"), host::http::httpDate(st.st_mtim.tv_sec));
  EXPECT_EQ(a.header("Content-Length"), std::to_string(st.st_size));
  EXPECT_EQ(a.header("Cache-Control"), "no-cache");
}

TEST(Conditional, AnswersNotModified) {
  ASSERT_TRUE(shared().started());
  auto first = test::httpRequest(shared().url("/index.html"));
  ASSERT_EQ(first.status, 200);
  struct Case {
    std::string header;
    long status;
  } cases[] = {
      {"If-None-Match: " + first.header("ETag"), 304},
      {"If-None-Match: *", 304},
      {"If-Modified-Since: " + first.header("Last-Modified"), 304},
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", 200},
      {"If-None-Match: 1/2/3", 200},
  };
  for (auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(c.header + " " + method);
      auto a = test::httpRequest(shared().url("/index.html"), method, {c.header});
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.header("ETag"), first.header("ETag"));
      EXPECT_EQ(a.header("Last-Modified"), first.header("Last-Modified"));
      // A 304 keeps ETag and Last-Modified but carries no Cache-Control and no body.
      EXPECT_EQ(a.has("Cache-Control"), c.status == 200);
      if (c.status == 304) {
        EXPECT_EQ(a.body, "");
      }
    }
  }
}

TEST(Ranges, AreNotHonouredByTheViewersHandler) {
  ASSERT_TRUE(shared().started());
  // The "/" handler ignores the Range header and sends the whole file.
  auto a = test::httpRequest(shared().url("/index.html"), "GET", {"Range: bytes=0-3"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kIndex);
  EXPECT_FALSE(a.has("Accept-Ranges"));
  EXPECT_FALSE(a.has("Content-Range"));
  // A handler that honours them answers the span.
  auto r = test::httpRequest(shared().url("/ranged/index.html"), "GET", {"Range: bytes=2-5"});
  // bytes=2-5 is inclusive, so 4 bytes from offset 2; Content-Range gives the full file size after
  // the slash.
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, kIndex.substr(2, 4));
  EXPECT_EQ(r.header("Content-Range"), "bytes 2-5/" + std::to_string(kIndex.size()));
  // A start past the end of the file cannot be satisfied and answers 416.
  EXPECT_EQ(test::httpRequest(shared().url("/ranged/index.html"), "GET", {"Range: bytes=99999-"}).status, 416);
}

// Both ways of opening an item beneath the folder, on one small tree: links
// are refused wherever they stand, even when they point inside.
TEST(OpenBeneath, RefusesLinksAtEveryComponentBothWays) {
  test::TempDir home;
  const auto root = home / "root";
  test::writeFile(root / "a.txt", "a");
  test::writeFile(root / "d" / "b.txt", "b");
  test::writeFile(home / "out" / "c.txt", "c");
  // la.txt and ld point inside root, d/up.txt climbs back into root, and d/out leaves the tree;
  // every one must be refused.
  std::filesystem::create_symlink("a.txt", root / "la.txt");
  std::filesystem::create_directory_symlink("d", root / "ld");
  std::filesystem::create_symlink("../a.txt", root / "d" / "up.txt");
  std::filesystem::create_directory_symlink(home / "out", root / "d" / "out");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // Both open functions resolve the paths relative to this descriptor.
  int dirfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);

  struct Case {
    const char* path;
    const char* content;  // nullptr: refused; "": a folder
  } cases[] = {
      {"a.txt", "a"},        {"d/b.txt", "b"},         {"d", ""},
      {"la.txt", nullptr},   {"ld/b.txt", nullptr},    {"ld", nullptr},
      {"d/up.txt", nullptr}, {"d/out/c.txt", nullptr}, {"fifo", nullptr},
      {"missing", nullptr},  {"a.txt/x", nullptr},     {"d/missing/b.txt", nullptr},
  };
  using Open = int (*)(int, const std::string&, struct stat&);
  // Both functions are held through one pointer type, so one loop runs every case through each.
  const std::pair<const char*, Open> ways[] = {
      {"openBeneath", &host::http::openBeneath},
      {"openByWalk", [](int d, const std::string& p, struct stat& st) { return host::http::openByWalk(d, p, st); }},
  };
  for (auto& [way, open] : ways) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(way) + " " + c.path);
      struct stat st {};
      // On success the function fills st, and the checks below read the item's type from it.
      int fd = open(dirfd, c.path, st);
      if (!c.content) {
        EXPECT_LT(fd, 0);
        // An unexpected descriptor is closed so it does not leak into later cases.
        if (fd >= 0) ::close(fd);
        continue;
      }
      ASSERT_GE(fd, 0);
      if (!*c.content) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
      } else {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        char buf[8] = {};
        // Each file holds one byte; the zeroed 8-byte buffer stays NUL-terminated for
        // EXPECT_STREQ.
        EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 1);
        EXPECT_STREQ(buf, c.content);
      }
      ::close(fd);
    }
  }
  ::close(dirfd);
}

TEST(Methods, HeadIsGetWithoutBodyAndOthersAre501) {
  ASSERT_TRUE(shared().started());
  // The paths cover a file, a listing and a 404, and HEAD must match GET's status and headers on
  // each.
  for (const char* path : {"/index.html", "/", "/missing"}) {
    SCOPED_TRACE(path);
    auto get = test::httpRequest(shared().url(path));
    auto head = test::httpRequest(shared().url(path), "HEAD");
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.body, "");
    for (const char* h : {"Content-Type", "Content-Length", "ETag", "Last-Modified", "Cache-Control", "Connection"}) {
      EXPECT_EQ(head.has(h), get.has(h)) << h;
      EXPECT_EQ(head.header(h), get.header(h)) << h;
    }
  }
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    // Each method is sent with a body; the answer must be 501 with no body and no Cache-Control,
    // and the connection is closed.
    auto a = test::httpRequest(shared().url("/index.html"), method, {}, "payload");
    EXPECT_EQ(a.status, 501);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.has("Cache-Control"));
    EXPECT_TRUE(closes(a));
  }
}

TEST(Robustness, OversizedAndMalformedRequestsGetErrorsAndTheServerGoesOn) {
  ASSERT_TRUE(shared().started());
  const unsigned port = shared().port();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"long request line", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n"},
      {"many headers", "GET / HTTP/1.1\r\nHost: x\r\n" +
                           [] {
                             std::string s;
                             for (int i = 0; i < 5000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
                             return s;
                           }() +
                           "\r\n"},
      {"garbage", std::string("\x01\x02 nonsense \xff\xfe\r\n\r\n", 19)},
      {"no version", "GET /index.html\r\n\r\n"},
  };
  // Every bad request must get a 4xx or 5xx, and a normal request right after it must still get
  // 200, showing the server went on.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = test::rawStatus(test::rawExchange(port, c.bytes));
    EXPECT_GE(status, 400);
    EXPECT_LT(status, 600);
    EXPECT_EQ(test::httpRequest(shared().url("/index.html")).status, 200);
  }
}

TEST(Robustness, RequestLinesOfCommonLengthAreRead) {
  ASSERT_TRUE(shared().started());
  // Long names, percent-escaped, well below nginx's 8 KiB line.
  std::string path = "/";
  // Seven segments of 300 + 3 + 600 + 1 = 904 characters plus the leading slash make 6329
  // characters.
  for (int i = 0; i < 7; ++i) path += std::string(300, 'n') + "%20" + std::string(600, 'm') + "/";
  ASSERT_GT(path.size(), 6000u);
  auto a = test::httpRequest(shared().url(path + "index.html"), "GET", {"X-Padding: " + std::string(400, 'p')});
  // A 404 shows the line and header were read whole, since a length limit would have given another
  // 4xx.
  EXPECT_EQ(a.status, 404);  // read whole and looked up: no such folder
}

TEST(Robustness, SilentClientsAreDroppedAndDoNotHoldTheServer) {
  test::TempDir home;
  test::makeWebFolder(home / "www");
  auto server = folderServer(home / "www");
  // The short time-out lets silent clients be dropped well within the client's own wait of 30.
  server->setConnectionTimeout(1);
  ASSERT_TRUE(server->startWithPort(0, std::nullopt));
  const unsigned port = server->port();

  std::vector<std::thread> silent;
  // char rather than bool keeps each thread writing its own byte; vector<bool> packs its elements
  // into shared words.
  std::vector<char> dropped(40, 0);
  for (std::size_t i = 0; i < dropped.size(); ++i)
    silent.emplace_back([&, i] {
      bool closed = false;
      // Odd clients send a request cut off inside its headers and even ones send nothing; the
      // server must close both kinds.
      test::rawExchange(port, i % 2 ? "GET /index.html HTTP/1.1\r\nHost:" : "", 30, &closed);
      dropped[i] = closed;
    });
  // Meanwhile others are served.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(test::httpRequest("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
  for (auto& t : silent) t.join();
  for (std::size_t i = 0; i < dropped.size(); ++i) EXPECT_TRUE(dropped[i]) << "connection " << i;
  server->stop();
}

TEST(Concurrency, ManyConnectionsAtOnce) {
  ASSERT_TRUE(shared().started());
  std::vector<std::thread> clients;
  std::vector<long> statuses(64, 0);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    clients.emplace_back([&, i] { statuses[i] = test::httpRequest(shared().url(i % 2 ? "/index.html" : "/")).status; });
  for (auto& t : clients) t.join();
  for (auto s : statuses) EXPECT_EQ(s, 200);
}

TEST(Listening, BothFamiliesOnEveryInterface) {
  ASSERT_TRUE(shared().started());
  // The IPv6 loopback must reach the same port.
  auto v6 = test::httpRequest("http://[::1]:" + std::to_string(shared().port()) + "/index.html");
  EXPECT_EQ(v6.status, 200);
  // Bound to the wildcard address, dual stack.
  std::string listening = test::commandOutput("ss -Htln sport = :" + std::to_string(shared().port()));
  EXPECT_NE(listening.find("*:" + std::to_string(shared().port())), std::string::npos) << listening;
}

TEST(Lifecycle, PortInUseFailsAndStopCloses) {
  ASSERT_TRUE(shared().started());
  auto other = std::make_shared<WebServer>();
  // The shared server holds the port, so this start fails and leaves the server not running and
  // without a URL.
  EXPECT_FALSE(other->startWithPort(shared().port(), std::nullopt));
  EXPECT_FALSE(other->isRunning());
  EXPECT_EQ(other->serverURL(), std::nullopt);

  test::TempDir home;
  test::makeWebFolder(home / "www");
  auto server = folderServer(home / "www");
  ASSERT_TRUE(server->startWithPort(0, std::nullopt));
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
  // A listening server holds itself: dropping every reference leaves it serving.
  std::weak_ptr<WebServer> weak = server;
  server.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(test::httpRequest(url).status, 200);
  // stop releases the server's hold on itself, so the last reference goes and a later request
  // fails with a transport error.
  weak.lock()->stop();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(test::httpRequest(url).error, "");
}

TEST(Lifecycle, AStartedServerLooksTheFolderUpAgain) {
  test::TempDir home;
  test::writeFile(home / "www" / "which.txt", "first\n");
  auto server = folderServer(home / "www");
  ASSERT_TRUE(server->startWithPort(0, std::nullopt));
  const unsigned port = server->port();
  auto url = [&] { return "http://127.0.0.1:" + std::to_string(server->port()) + "/which.txt"; };
  EXPECT_EQ(test::httpRequest(url()).body, "first\n");
  server->stop();
  // While stopped, the folder is moved aside and a new one is created at the same path.
  std::filesystem::rename(home / "www", home / "old");
  test::writeFile(home / "www" / "which.txt", "second\n");
  // The restart reuses the port just released and must serve the new folder, so the path is
  // resolved again on start.
  ASSERT_TRUE(server->startWithPort(port, std::nullopt));
  EXPECT_EQ(test::httpRequest(url()).body, "second\n");
  server->stop();
}

TEST(Lifecycle, AFolderReplacedWhileListeningIsServedAtOnce) {
  test::TempDir home;
  test::writeFile(home / "www" / "which.txt", "first\n");
  auto server = folderServer(home / "www");
  ASSERT_TRUE(server->startWithPort(0, std::nullopt));
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/which.txt";
  EXPECT_EQ(test::httpRequest(url).body, "first\n");
  // Moving the folder away must give 404 at once, a new folder at the path must be served on the
  // next request, and moving the old one back restores its content.
  std::filesystem::rename(home / "www", home / "old");
  EXPECT_EQ(test::httpRequest(url).status, 404);
  test::writeFile(home / "www" / "which.txt", "second\n");
  EXPECT_EQ(test::httpRequest(url).body, "second\n");
  std::filesystem::remove_all(home / "www");
  std::filesystem::rename(home / "old", home / "www");
  EXPECT_EQ(test::httpRequest(url).body, "first\n");
  server->stop();
}

TEST(Lifecycle, ServerURLUsesTheFirstInterfaceAddress) {
  ASSERT_TRUE(shared().started());
  auto address = host::http::primaryIPv4Address();
  auto url = shared().server()->serverURL();
  // Without a usable IPv4 address the server has no URL.
  if (!address) {
    EXPECT_EQ(url, std::nullopt);
    return;
  }
  EXPECT_FALSE(address->starts_with("127."));
  EXPECT_NE(test::commandOutput("hostname -I").find(*address), std::string::npos);
  EXPECT_EQ(url, "http://" + *address + ":" + std::to_string(shared().port()) + "/");
}

// The application's state is process-wide; these cases run in processes of
// their own (one per case) and leave the application in the foreground.
class Background : public testing::Test {
 protected:
  void SetUp() override {
    test::makeWebFolder(home_ / "www");
    server_ = folderServer(home_ / "www");
  }
  void TearDown() override {
    // Returning to the foreground comes before stop, so the next case in the process starts in the
    // foreground.
    host::UIApplication::sharedApplication().enterForeground();
    server_->stop();
  }
  // Status 0 means no connection could be made.
  long get() { return test::httpRequest("http://127.0.0.1:" + std::to_string(server_->port()) + "/").status; }
  // Waits (bounded) for the server to reach a listening state.
  bool becomes(bool listening) {
    // 200 waits of 50 ms bound this at about 10 seconds.
    for (int i = 0; i < 200 && server_->isListening() != listening; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return server_->isListening() == listening;
  }
  test::TempDir home_;
  std::shared_ptr<WebServer> server_;
};

TEST_F(Background, SuspendsAndResumesOnTheSamePort) {
  auto& app = host::UIApplication::sharedApplication();
  ASSERT_TRUE(server_->startWithPort(0, std::nullopt));
  const unsigned port = server_->port();
  EXPECT_EQ(get(), 200);
  // In the background the server stops listening but still counts as running.
  app.enterBackground();
  EXPECT_TRUE(becomes(false));
  EXPECT_TRUE(server_->isRunning());
  EXPECT_EQ(get(), 0);
  app.enterForeground();
  // Listening resumes as soon as enterForeground returns, on the port it had before.
  EXPECT_TRUE(server_->isListening());
  EXPECT_EQ(server_->port(), port);
  EXPECT_EQ(get(), 200);
}

TEST_F(Background, StartInTheBackgroundListensInTheForeground) {
  auto& app = host::UIApplication::sharedApplication();
  app.enterBackground();
  EXPECT_TRUE(server_->startWithPort(0, std::nullopt));
  EXPECT_TRUE(server_->isRunning());
  // A start in the background counts as running but does not listen until the application returns
  // to the foreground.
  EXPECT_FALSE(server_->isListening());
  app.enterForeground();
  EXPECT_TRUE(server_->isListening());
  EXPECT_EQ(get(), 200);
}

TEST_F(Background, WaitsForTheLastConnectionToClose) {
  auto& app = host::UIApplication::sharedApplication();
  server_->setConnectionTimeout(2);
  ASSERT_TRUE(server_->startWithPort(0, std::nullopt));
  // A client that holds a connection open until the server drops it.
  std::thread holder([port = server_->port()] { test::rawExchange(port, "", 30); });
  // 200 waits of 10 ms give the server about 2 seconds to count the connection.
  for (int i = 0; i < 200 && server_->openConnections() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->openConnections(), 1);
  app.enterBackground();
  // While a connection is open, entering the background leaves the server listening; it stops only
  // after that connection is dropped.
  EXPECT_TRUE(server_->isListening());
  holder.join();  // dropped after its time-out
  EXPECT_TRUE(becomes(false));
}

}  // namespace
