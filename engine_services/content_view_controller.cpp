/*
 * Gives ContentViewController its load-time work and registers the class with the runtime under
 * its name. Each selector carries a type encoding, so the interface description can create the
 * controller and connect its outlet through setWebview:.
 */
#include "engine_services/content_view_controller.h"

#include <string>

#include "host/fileutil/fileutil.h"
#include "host/foundation/foundation.h"
#include "host/foundation/system_version.h"
#include "host/webkit/url_request.h"

namespace {

// Relative to the Documents folder, resolved by pathInDocuments.
constexpr const char* kServedFolder = ".www/";
// The port in this address is written out, so it has to stay equal to kServerPort.
constexpr const char* kStartPage = "http://localhost:8080/index.html?1234";

}  // namespace

void ContentViewController::viewDidLoad() {
  host::UIViewController::viewDidLoad();
  // The server first, so that the start page's request finds it listening.
  setupServer();
  setupWebview();
}

void ContentViewController::setupServer() {
  auto server = std::make_shared<host::WebServer>();
  // Every GET under "/" is answered from the served folder.
  server->addGETHandlerForBasePath("/", host::fileutil::pathInDocuments(kServedFolder), std::nullopt, 0, false);
  server->startWithPort(kServerPort, std::string(kServiceName));
  host::NSLog("www path {}", host::fileutil::pathInDocuments(kServedFolder));
  auto url = server->serverURL();
  // An empty server address is logged as "(null)".
  host::NSLog("Visit {} in your web browser", url ? *url : std::string("(null)"));
  // Stored only after starting; without this member the local pointer would be the server's only
  // owner, and the server would go away when the method returns.
  server_ = std::move(server);
}

void ContentViewController::setupWebview() {
  // Each step locks the weak pointer anew, so if the web view goes away partway, the remaining
  // steps do nothing.
  if (auto w = webview())
    w->configuration()->setMediaTypesRequiringUserActionForPlayback(host::WKAudiovisualMediaTypeNone);
  if (auto w = webview()) w->configuration()->setAllowsInlineMediaPlayback(true);
  // shared_from_this needs the controller to be owned by a shared_ptr already.
  if (auto w = webview()) w->setUIDelegate(shared_from_this());
  if (auto w = webview()) w->setAllowsBackForwardNavigationGestures(true);
  if (auto w = webview()) w->setAllowsLinkPreview(true);
  if (auto w = webview()) w->setNavigationDelegate(shared_from_this());
  // The inspectable setting is applied only on OS 16.4 or later.
  if (host::isOperatingSystemAtLeastVersion(16, 4)) {
    if (auto w = webview()) w->setInspectable(true);
  }
  if (auto w = webview())
    w->scrollView()->setContentInsetAdjustmentBehavior(host::UIScrollViewContentInsetAdjustmentBehavior::Never);
  // The load comes last, after every setting is in place.
  if (auto w = webview()) w->loadRequest(host::NSURLRequest::requestWithURL(host::NSURL::URLWithString(kStartPage)));
}

namespace {

// Encodings such as "v16@0:8" mean void with no arguments, and "v24@0:8@16" means void taking one
// object.
const bool registered = host::ClassBuilder::make<ContentViewController, host::UIViewController>("ContentViewController")
                            .method("viewDidLoad", "v16@0:8", &ContentViewController::viewDidLoad)
                            .method("setupServer", "v16@0:8", &ContentViewController::setupServer)
                            .method("setupWebview", "v16@0:8", &ContentViewController::setupWebview)
                            .method("webview", "@16@0:8", &ContentViewController::webview)
                            .method("setWebview:", "v24@0:8@16", &ContentViewController::setWebview)
                            .method("webServer", "@16@0:8", &ContentViewController::webServer)
                            .method("setWebServer:", "v24@0:8@16", &ContentViewController::setWebServer)
                            .commit();

}  // namespace
