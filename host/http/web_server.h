// The embedded HTTP server: GET handlers that serve folders, listening on every
// interface for IPv4 and IPv6 and answering on threads of its own, published
// over DNS-SD while it listens.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

struct MHD_Daemon;

namespace host {

namespace http {
class DirectoryHandler;
class BonjourService;
}  // namespace http

class WebServer : public NSObject {
 public:
  WebServer();
  ~WebServer() override;

  // addGETHandlerForBasePath:directoryPath:indexFilename:cacheAge:allowRangeRequests:
  // Serves `directoryPath` for GET (and HEAD) requests whose path begins with
  // `basePath`, which must begin and end with "/". Handlers are added before
  // the server starts; the one added last is asked first.
  void addGETHandlerForBasePath(const std::string& basePath, const std::string& directoryPath,
                                const std::optional<std::string>& indexFilename, unsigned cacheAge,
                                bool allowRangeRequests);

  // startWithPort:bonjourName: Listens on `port` (0: any free port) and
  // publishes the service "_http._tcp" under `bonjourName` (none or empty: not
  // published). While the application is in the background it reports success
  // without listening and listens once the application comes to the
  // foreground. False when the port cannot be bound.
  bool startWithPort(unsigned port, const std::optional<std::string>& bonjourName);
  void stop();

  // Started and not stopped (it may be suspended in the background).
  bool isRunning() const;
  // Listening for connections right now.
  bool isListening() const;
  // The port asked for, or the one bound when any was asked for; 0 when not running.
  unsigned port() const;
  // "http://<IPv4 of the first interface that is up, not loopback>[:port]/";
  // none when not running or when no such interface has an IPv4 address.
  std::optional<std::string> serverURL() const;
  // The server's name, sent in the "Server" header.
  static const char* serverName();
  // Threads answering requests, each with a listening socket of its own.
  static unsigned servingThreads();

  // The application's state, as UIApplication's notifications report it once
  // the server has been started: in the background
  // the server stops listening and withdraws its service as soon as no
  // connection is open (a closing last connection is given 1.0 s to be
  // followed by another), and listens again in the foreground.
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  // How long a connection may stay silent before it is dropped (seconds;
  // before start). Default 10.
  void setConnectionTimeout(unsigned seconds) { timeout_ = seconds; }
  // Connections open right now.
  int openConnections() const { return connections_; }

  // Called from the HTTP library's threads.
  void connectionOpened();
  void connectionClosed();
  const std::vector<std::unique_ptr<http::DirectoryHandler>>& handlers() const { return handlers_; }

 private:
  struct Activity;
  bool listenLocked();
  std::shared_ptr<NSObject> suspendLocked();
  void stopDaemons();
  void startIdleWatcher();
  void observeApplication();

  std::vector<std::unique_ptr<http::DirectoryHandler>> handlers_;
  // Guards listening, publication and the application state; never held by
  // the HTTP library's threads, so stopping the library under it is safe.
  mutable std::mutex lifecycle_;
  std::vector<MHD_Daemon*> daemons_;  // one per serving thread
  std::unique_ptr<http::BonjourService> bonjour_;
  std::optional<std::string> bonjour_name_;
  unsigned requested_port_ = 0;
  unsigned bound_port_ = 0;
  unsigned timeout_ = 10;
  bool started_ = false;
  int observer_token_ = 0;
  std::atomic<bool> background_{false};
  std::atomic<int> connections_{0};
  // Connection changes, shared with the idle watcher thread, which may outlive
  // the server by a moment.
  std::shared_ptr<Activity> activity_;
  // A listening server keeps itself alive, as its sockets' event sources do on
  // the platform: nothing else needs to hold it while it serves.
  std::shared_ptr<NSObject> self_while_listening_;
};

}  // namespace host
