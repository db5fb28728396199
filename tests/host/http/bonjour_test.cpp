/*
 * Tests the WebServer's DNS-SD announcement through a test Avahi daemon. Given a service name, the
 * server must be visible to a browse while it serves and gone after stop. With no reachable system
 * bus, it must still serve and write a single line to stderr. browseUntil polls because the daemon
 * adds and removes entries asynchronously.
 */
#include <thread>

#include <gtest/gtest.h>

#include "host/http/web_server.h"
#include "tests/support/avahi_daemon.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_folder.h"

namespace {

using host::WebServer;

// Browses until `present` holds for the service line (bounded: the daemon
// announces and withdraws asynchronously).
bool browseUntil(const test::AvahiDaemon& daemon, const std::string& needle, bool present, std::string& last) {
  // At most 20 browses 250 ms apart bound the wait at about five seconds.
  for (int i = 0; i < 20; ++i) {
    last = daemon.browse("_http._tcp");
    // Comparing "found" with present lets the same loop wait either for the entry to appear or for
    // it to disappear.
    if ((last.find(needle) != std::string::npos) == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

TEST(Bonjour, PublishedWhileServingAndWithdrawnOnStop) {
  test::AvahiDaemon daemon;
  ASSERT_TRUE(daemon.running());
  test::TempDir home;
  test::makeWebFolder(home / "www");
  auto server = std::make_shared<WebServer>();
  server->addGETHandlerForBasePath("/", (home / "www").string(), std::nullopt, 0, false);
  // Port 0 leaves the choice of port to the system; port() reads back the one chosen.
  ASSERT_TRUE(server->startWithPort(0, std::string("renhost test")));
  const std::string port = std::to_string(server->port());

  // "=;lo;IPv4;renhost\032test;Web Site;local;<host>;127.0.0.1;<port>;"
  std::string out;
  EXPECT_TRUE(browseUntil(daemon, "=;lo;IPv4;renhost\\032test;Web Site;local;", true, out)) << out;
  // The host name sits between the fixed prefix and the address, so the address and port are
  // checked on their own.
  EXPECT_NE(out.find(";127.0.0.1;" + port + ";"), std::string::npos) << out;

  server->stop();
  EXPECT_TRUE(browseUntil(daemon, "renhost\\032test", false, out)) << out;
}

TEST(Bonjour, WithoutADaemonTheServerStillServesAndSaysSo) {
  test::TempDir home;
  test::makeWebFolder(home / "www");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  auto server = std::make_shared<WebServer>();
  server->addGETHandlerForBasePath("/", (home / "www").string(), std::nullopt, 0, false);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(server->startWithPort(0, std::string("renhost test")));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Bonjour service \"renhost test\" not published"), std::string::npos) << log;
  // Exactly one newline means the failure is reported once and nothing else is written during
  // start.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The failed announcement must not stop the server from answering.
  EXPECT_EQ(test::httpRequest("http://127.0.0.1:" + std::to_string(server->port()) + "/index.html").status, 200);
  server->stop();
}

}  // namespace
