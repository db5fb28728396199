// ContentViewController: shows pages kept on the device. When its view loads it
// serves Documents/.www/ over the embedded HTTP server on port 8080 (on every
// interface, published over DNS-SD) and has its web view load the start page
// from that server over the loopback host.
//
// An interface description among the resources makes it by class name and
// connects its `webview` outlet. It adopts the web view's UI and navigation
// delegate roles without answering any of their callbacks, so the web view's
// defaults apply throughout.
#pragma once

#include <memory>

#include "host/http/web_server.h"
#include "host/uikit/view_controller.h"
#include "host/webkit/web_view.h"

class ContentViewController : public host::UIViewController {
 public:
  // The product's port and service name.
  static constexpr unsigned kServerPort = 8080;
  static constexpr const char* kServiceName = "renhost content";

  // The base class's work, then setupServer, then setupWebview.
  void viewDidLoad() override;
  // Makes, configures and starts the server; logs the served folder and the
  // address other devices can visit.
  void setupServer();
  // Configures the web view and loads the start page; nothing without a web view.
  void setupWebview();

  // Weak: the web view belongs to the view hierarchy.
  std::shared_ptr<host::WKWebView> webview() const { return _webview.lock(); }
  void setWebview(std::shared_ptr<host::WKWebView> webview) { _webview = webview; }
  // Weak, and left empty: nothing sets or reads it.
  std::shared_ptr<host::WebServer> webServer() const { return _webServer.lock(); }
  void setWebServer(std::shared_ptr<host::WebServer> server) { _webServer = server; }

  // The server setupServer started. The viewer holds it, so that a server
  // suspended in the background (or started there) serves again once the
  // application is back in the foreground.
  const std::shared_ptr<host::WebServer>& heldServer() const { return server_; }

 private:
  std::weak_ptr<host::WKWebView> _webview;
  std::weak_ptr<host::WebServer> _webServer;
  std::shared_ptr<host::WebServer> server_;
};
