// Real clients against the running server: a load generator and a browser.
#include <gtest/gtest.h>

#include <regex>

#include "host/http/web_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_folder.h"

namespace {

using host::WebServer;

// Each case gets a fresh server over a newly made web folder, on a port the system picks; base_
// holds its loopback URL.
class RunningServer : public testing::Test {
 protected:
  void SetUp() override {
    test::makeWebFolder(home_ / "www");
    server_ = std::make_shared<WebServer>();
    server_->addGETHandlerForBasePath("/", (home_ / "www").string(), std::nullopt, 0, false);
    // No service name is given, so nothing is announced while the case runs.
    ASSERT_TRUE(server_->startWithPort(0, std::nullopt));
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override { server_->stop(); }
  test::TempDir home_;
  std::shared_ptr<WebServer> server_;
  std::string base_;
};

TEST_F(RunningServer, ThousandsOfRequestsOverManyConnectionsAllSucceed) {
  // Each path is run in turn: a plain file, then the folder listing that "/" produces.
  for (const char* path : {"/index.html", "/"}) {
    // wrk runs 4 threads over 64 connections for 3 seconds, with a 5-second request time-out; 2>&1
    // brings its error lines into the text parsed below.
    std::string out = test::commandOutput("wrk -t4 -c64 -d3s --timeout 5s " + base_ + path + " 2>&1");
    SCOPED_TRACE(out);
    std::smatch m;
    // The capture is the total from wrk's summary line "N requests in ...".
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) requests in)")));
    // At least 2000 requests in 3 seconds.
    EXPECT_GE(std::stol(m[1]), 2000);
    // wrk prints these lines only when a connection failed or an answer had another status.
    EXPECT_EQ(out.find("Socket errors"), std::string::npos);
    EXPECT_EQ(out.find("Non-2xx or 3xx"), std::string::npos);
  }
}

TEST_F(RunningServer, HeadlessChromiumRendersTheStartPage) {
  const std::string shot = (home_ / "shot.png").string();
  const std::string profile = (home_ / "profile").string();
  // HOME and --user-data-dir inside the temporary folder keep browser state out of the real home,
  // and timeout 120 ends a hung browser; the query string must be ignored by the server.
  std::string out =
      test::commandOutput("HOME=" + home_.str() +
                          " timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic "
                          "--no-first-run --disable-background-networking --disable-component-update --disable-sync "
                          "--no-proxy-server --window-size=640,480 --user-data-dir=" +
                          profile + " --screenshot=" + shot + " " + base_ + "/index.html?1234 2>&1");
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  // The page's red background fills most of the picture, and the heading's
  // white text makes it more than one flat colour.
  std::string mean = test::commandOutput(
      "convert " + shot + " -resize 1x1! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(mean.c_str(), "%d %d %d", &r, &g, &b), 3) << mean;
  EXPECT_GT(r, 150) << mean;
  EXPECT_LT(g, 120) << mean;
  EXPECT_LT(b, 120) << mean;
  // %k prints the number of distinct colours in the picture.
  std::string colours = test::commandOutput("convert " + shot + " -format '%k' info:");
  EXPECT_GT(std::atoi(colours.c_str()), 2) << colours;
}

}  // namespace
