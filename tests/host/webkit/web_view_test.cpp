/*
 * Checks a web view host: its settings can be changed both through typed setters and through
 * messages sent by selector name, and its delegates are held weakly. It also checks that loads
 * from a local web server keep status, body, URL and headers, and that a later or failed load
 * replaces the page. A parameterized suite checks the operating system version comparison against
 * a version given in the environment.
 */
#include "host/webkit/web_view.h"

#include <gtest/gtest.h>

#include <cctype>

#include "host/foundation/system_version.h"
#include "host/http/web_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_folder.h"

namespace {

using namespace host;

// The view is made through a class lookup by name, not make_shared. Each setting is then changed
// with send and a selector string and read back through the typed getters, so both routes must
// reach the same state.
TEST(WebView, DefaultsAndSettingsReachableByName) {
  auto view = std::static_pointer_cast<WKWebView>(newObject(lookUpClass("WKWebView")));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->configuration()->mediaTypesRequiringUserActionForPlayback(), WKAudiovisualMediaTypeAll);
  EXPECT_FALSE(view->configuration()->allowsInlineMediaPlayback());
  EXPECT_FALSE(view->isInspectable());
  EXPECT_EQ(view->scrollView()->contentInsetAdjustmentBehavior(),
            UIScrollViewContentInsetAdjustmentBehavior::Automatic);

  auto config = std::get<id>(send(Value(id(view)), "configuration"));
  // The raw integers map to enum values: 0 reads back as WKAudiovisualMediaTypeNone, and the 2
  // below reads back as Never.
  send(Value(config), "setMediaTypesRequiringUserActionForPlayback:", {Value(std::int64_t(0))});
  send(Value(config), "setAllowsInlineMediaPlayback:", {Value(true)});
  send(Value(id(view)), "setInspectable:", {Value(true)});
  send(std::get<id>(send(Value(id(view)), "scrollView")),
       "setContentInsetAdjustmentBehavior:", {Value(std::int64_t(2))});
  EXPECT_EQ(view->configuration()->mediaTypesRequiringUserActionForPlayback(), WKAudiovisualMediaTypeNone);
  EXPECT_TRUE(view->configuration()->allowsInlineMediaPlayback());
  EXPECT_TRUE(view->isInspectable());
  EXPECT_EQ(view->scrollView()->contentInsetAdjustmentBehavior(), UIScrollViewContentInsetAdjustmentBehavior::Never);

  // Delegates are weak.
  auto delegate = std::make_shared<NSObject>();
  view->setUIDelegate(delegate);
  view->setNavigationDelegate(delegate);
  EXPECT_EQ(view->UIDelegate(), delegate);
  // Dropping the test's only strong reference must empty both delegate slots, so the view must not
  // own its delegates.
  delegate.reset();
  EXPECT_EQ(view->UIDelegate(), nullptr);
  EXPECT_EQ(view->navigationDelegate(), nullptr);
}

TEST(WebView, LoadRequestKeepsWhatTheServerSent) {
  test::TempDir home;
  test::makeWebFolder(home / "www");
  auto server = std::make_shared<WebServer>();
  server->addGETHandlerForBasePath("/", (home / "www").string(), std::nullopt, 0, false);
  // Port 0 lets the server choose a free port, which is read back with port() to build the base
  // URL.
  ASSERT_TRUE(server->startWithPort(0, std::nullopt));
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());

  auto view = std::make_shared<WKWebView>();
  // Before any load, waitForLoad with argument 1 returns nullopt rather than a page.
  EXPECT_EQ(view->waitForLoad(1), std::nullopt);
  auto navigation = view->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(base + "/index.html?1234")));
  ASSERT_TRUE(navigation);
  auto page = view->waitForLoad();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, test::kIndexPage);
  EXPECT_EQ(page->url, base + "/index.html?1234");
  bool typed = false;
  // Headers are scanned as key and value pairs, and both the key and the value must match exactly.
  for (auto& [k, v] : page->headers) typed |= k == "Content-Type" && v == "text/html";
  EXPECT_TRUE(typed);

  // A later load replaces the page; a failed one says why.
  view->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(base + "/missing")));
  EXPECT_EQ(view->waitForLoad()->status, 404);
  // With the server stopped, the third load cannot connect, so it reports status 0 and a non-empty
  // error. loadCount still counts all three loads, the failed ones included.
  server->stop();
  view->loadRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(base + "/index.html")));
  page = view->waitForLoad();
  EXPECT_EQ(page->status, 0);
  EXPECT_NE(page->error, "");
  EXPECT_EQ(view->loadCount(), 3);
}

struct VersionCase {
  const char* version;
  bool atLeast16_4;
};

// Shows an empty version as "unset" in test output, because an empty version means the variable is
// removed.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << (*c.version ? c.version : "unset"); }

class SystemVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(SystemVersion, ComparesWithTheReportedVersion) {
  // An empty version removes the variable instead of setting it to an empty string. The variable
  // is removed again after the check so that later tests see no override.
  if (*GetParam().version)
    ::setenv("RENHOST_SYSTEM_VERSION", GetParam().version, 1);
  else
    ::unsetenv("RENHOST_SYSTEM_VERSION");
  EXPECT_EQ(isOperatingSystemAtLeastVersion(16, 4), GetParam().atLeast16_4);
  ::unsetenv("RENHOST_SYSTEM_VERSION");
}

// Both the unset case and "nonsense" expect true, so an absent or unparsable version counts as new
// enough. "16.4.1" and "17" show that extra or missing components still compare by number.
INSTANTIATE_TEST_SUITE_P(Versions, SystemVersion,
                         testing::Values(VersionCase{"", true}, VersionCase{"16.3", false}, VersionCase{"16.4", true},
                                         VersionCase{"16.4.1", true}, VersionCase{"15.8", false},
                                         VersionCase{"17", true}, VersionCase{"13.0", false},
                                         VersionCase{"nonsense", true}),
                         [](const auto& param_info) {
                           std::string n = *param_info.param.version ? param_info.param.version : "unset";
                           // gtest allows only letters, digits and underscores in parameter names,
                           // so "16.4.1" becomes "16_4_1".
                           for (auto& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
