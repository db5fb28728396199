/*
 * Tests the content viewer. Loading its view starts a web server on port 8080 over Documents/.www
 * and loads the start page in the web view. The Viewer fixture points HOME and the application
 * home at a fresh folder before any object is made. Its TearDown returns the app to the foreground
 * and stops the held server, freeing 8080 for the next test. Tests either load the viewer from its
 * nib or make it directly and drive it by selector.
 */
#include "engine_services/content_view_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/fileutil/fileutil.h"
#include "host/http/interface_address.h"
#include "host/uikit/application.h"
#include "host/uikit/nib_loading.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_folder.h"

namespace {

using namespace host;

// A fresh application home and HOME, and the app folder as the main bundle.
class Viewer : public testing::Test {
 protected:
  // RENHOST_SYSTEM_VERSION is cleared so the host's default applies unless a test sets it.
  void SetUp() override {
    ::setenv("RENHOST_HOME", home_.str().c_str(), 1);
    ::setenv("HOME", home_.str().c_str(), 1);
    ::setenv("RENHOST_BUNDLE", RENHOST_APP_DIR, 1);
    ::unsetenv("RENHOST_SYSTEM_VERSION");
  }
  void TearDown() override {
    // A test that left the app in the background is undone first, so serving is not paused when
    // the next test starts.
    UIApplication::sharedApplication().enterForeground();
    if (controller_ && controller_->heldServer()) controller_->heldServer()->stop();
  }
  // The folder served: Documents/.www under the fresh home.
  std::string served() const { return fileutil::pathInDocuments(".www/"); }

  // The viewer as its interface description makes it, its view then loaded.
  void loadFromNib() {
    objects_ = loadNibNamed(NSBundle::mainBundle(), "ContentViewController", nullptr, nullptr);
    // The nib's two top-level objects are the controller, then the web view, and the outlet must
    // already join them.
    ASSERT_EQ(objects_->count(), 2u);
    controller_ = std::dynamic_pointer_cast<ContentViewController>(objects_->objectAtIndexedSubscript(0));
    webview_ = std::dynamic_pointer_cast<WKWebView>(objects_->objectAtIndexedSubscript(1));
    ASSERT_TRUE(controller_);
    ASSERT_TRUE(webview_);
    ASSERT_EQ(controller_->webview(), webview_);
    // Stderr is captured only around the first view access, where the viewer logs and starts
    // serving.
    testing::internal::CaptureStderr();
    controller_->view();
    log_ = testing::internal::GetCapturedStderr();
  }

  test::TempDir home_;
  std::shared_ptr<NSArray> objects_;  // the description's top-level objects hold the web view
  std::shared_ptr<ContentViewController> controller_;
  std::shared_ptr<WKWebView> webview_;
  std::string log_;
};

TEST_F(Viewer, ServesDocumentsWwwAndShowsTheStartPage) {
  test::makeWebFolder(served());
  loadFromNib();
  ASSERT_FALSE(HasFatalFailure());

  auto page = webview_->waitForLoad();
  ASSERT_TRUE(page);
  // The start page is index.html with the fixed query ?1234 on localhost:8080.
  EXPECT_EQ(page->url, "http://localhost:8080/index.html?1234");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, test::kIndexPage);

  EXPECT_NE(log_.find("www path " + served() + "\n"), std::string::npos) << log_;
  auto address = http::primaryIPv4Address();
  // With no primary IPv4 address the log shows "(null)" in place of a URL.
  const std::string visit =
      "Visit " + (address ? "http://" + *address + ":8080/" : std::string("(null)")) + " in your web browser\n";
  EXPECT_NE(log_.find(visit), std::string::npos) << log_;
  // The www path is logged before the Visit line.
  EXPECT_LT(log_.find("www path"), log_.find("Visit "));

  // Other clients reach the same folder on the same port.
  EXPECT_EQ(test::httpRequest("http://127.0.0.1:8080/").status, 200);
  // The IPv6 loopback reaches the same server as 127.0.0.1.
  EXPECT_EQ(test::httpRequest("http://[::1]:8080/style.css").header("Content-Type"), "text/css");
  // webServer stays empty; the viewer holds its server elsewhere.
  EXPECT_EQ(controller_->webServer(), nullptr);
  // Sent by selector, webServer gives either no value or a null id.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(send(Value(id(controller_)), "webServer")) ||
              std::get<id>(send(Value(id(controller_)), "webServer")) == nullptr);
  ASSERT_TRUE(controller_->heldServer());
  EXPECT_EQ(controller_->heldServer()->port(), 8080u);
}

TEST_F(Viewer, ConfiguresTheWebView) {
  loadFromNib();
  ASSERT_FALSE(HasFatalFailure());
  auto config = webview_->configuration();
  EXPECT_EQ(config->mediaTypesRequiringUserActionForPlayback(), WKAudiovisualMediaTypeNone);
  EXPECT_TRUE(config->allowsInlineMediaPlayback());
  EXPECT_EQ(webview_->UIDelegate(), controller_);
  EXPECT_EQ(webview_->navigationDelegate(), controller_);
  EXPECT_TRUE(webview_->allowsBackForwardNavigationGestures());
  EXPECT_TRUE(webview_->allowsLinkPreview());
  EXPECT_TRUE(webview_->isInspectable());  // the host's default system version is past 16.4
  EXPECT_EQ(webview_->scrollView()->contentInsetAdjustmentBehavior(),
            UIScrollViewContentInsetAdjustmentBehavior::Never);
  // Without a served folder the start page is not found.
  EXPECT_EQ(webview_->waitForLoad()->status, 404);
}

struct VersionCase {
  const char* version;
  bool inspectable;
};

// An empty version is printed as "unset".
void PrintTo(const VersionCase& c, std::ostream* os) { *os << (*c.version ? c.version : "unset"); }

class ViewerOnSystem : public Viewer, public testing::WithParamInterface<VersionCase> {};

// Only the inspection setting depends on the system version.
TEST_P(ViewerOnSystem, InspectableOnlyFrom16_4) {
  ::setenv("RENHOST_SYSTEM_VERSION", GetParam().version, 1);
  // Made directly rather than from the nib; the web view is set by selector, and setupWebview then
  // starts exactly one load.
  auto controller = std::make_shared<ContentViewController>();
  auto webview = std::make_shared<WKWebView>();
  send(Value(id(controller)), "setWebview:", {Value(id(webview))});
  send(Value(id(controller)), "setupWebview");
  EXPECT_EQ(webview->isInspectable(), GetParam().inspectable);
  EXPECT_TRUE(webview->configuration()->allowsInlineMediaPlayback());
  EXPECT_TRUE(webview->allowsLinkPreview());
  EXPECT_EQ(webview->scrollView()->contentInsetAdjustmentBehavior(), UIScrollViewContentInsetAdjustmentBehavior::Never);
  EXPECT_EQ(webview->loadCount(), 1);
  // The load is awaited so that it finishes within the test.
  webview->waitForLoad();
}

INSTANTIATE_TEST_SUITE_P(Versions, ViewerOnSystem,
                         testing::Values(VersionCase{"16.3", false}, VersionCase{"16.4", true},
                                         VersionCase{"15.0", false}, VersionCase{"17.2", true}),
                         [](const auto& param_info) {
                           // Test names may not hold dots, so "16.4" becomes "16_4".
                           std::string n = param_info.param.version;
                           for (auto& c : n) c = c == '.' ? '_' : c;
                           return n;
                         });

TEST_F(Viewer, WithoutAWebViewTheServerStillStartsAndLogs) {
  test::makeWebFolder(served());
  // Made by class name, with no web view set: the view load must still log and serve.
  controller_ = std::static_pointer_cast<ContentViewController>(newObject(lookUpClass("ContentViewController")));
  ASSERT_TRUE(controller_);
  testing::internal::CaptureStderr();
  controller_->view();
  log_ = testing::internal::GetCapturedStderr();
  EXPECT_NE(log_.find("www path "), std::string::npos);
  EXPECT_NE(log_.find(" in your web browser"), std::string::npos);
  EXPECT_EQ(test::httpRequest("http://127.0.0.1:8080/index.html?1234").body, test::kIndexPage);
}

TEST_F(Viewer, PortHeldByAnotherServer) {
  // Another server holds 8080: the viewer's start fails in silence, its address
  // shows as "(null)", and the start page comes from the other server.
  test::TempDir other;
  test::writeFile(other / "index.html", "the other server");
  auto holder = std::make_shared<WebServer>();
  // The other server serves its own folder at "/", so the start page body tells which server
  // answered.
  holder->addGETHandlerForBasePath("/", other.str(), std::nullopt, 0, false);
  ASSERT_TRUE(holder->startWithPort(8080, std::nullopt));
  loadFromNib();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(log_.find("Visit (null) in your web browser"), std::string::npos) << log_;
  EXPECT_EQ(webview_->waitForLoad()->body, "the other server");
  holder->stop();
}

TEST_F(Viewer, ServingResumesInTheForegroundAndOutlivesTheController) {
  test::makeWebFolder(served());
  loadFromNib();
  ASSERT_FALSE(HasFatalFailure());
  webview_->waitForLoad();
  auto& app = UIApplication::sharedApplication();
  auto server = controller_->heldServer();
  app.enterBackground();
  // Polls up to 200 times at 50 ms, ten seconds in all, for listening to stop after the move to
  // the background.
  for (int i = 0; i < 200 && server->isListening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(server->isListening());
  // A failed request carries a non-empty error text.
  EXPECT_NE(test::httpRequest("http://127.0.0.1:8080/").error, "");
  app.enterForeground();
  EXPECT_EQ(test::httpRequest("http://127.0.0.1:8080/index.html").status, 200);

  // The controller going away does not stop a running server.
  std::weak_ptr<WebServer> weak = server;
  server.reset();
  controller_.reset();
  objects_.reset();
  // With the test's pointer, the controller and the nib objects all released, the server is still
  // alive and serving.
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(test::httpRequest("http://127.0.0.1:8080/index.html").status, 200);
  // Stopped here, since TearDown can no longer reach it through the controller.
  weak.lock()->stop();
}

}  // namespace
