#include "host/http/web_server.h"

#include <microhttpd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/foundation/foundation.h"
#include "host/http/bonjour_service.h"
#include "host/http/directory_handler.h"
#include "host/http/interface_address.h"
#include "host/http/request_path.h"
#include "host/uikit/application.h"

namespace host {

using http::DirectoryHandler;
using http::Request;
using http::Response;

struct WebServer::Activity {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // bumped whenever a connection opens or closes
  bool idle_pending = false;     // the last connection has closed
  bool stop = false;
  std::weak_ptr<WebServer> server;
};

namespace {

constexpr auto kIdleCoalescing = std::chrono::milliseconds(1000);
constexpr unsigned kThreads = 4;
constexpr std::size_t kConnectionMemory = 32 * 1024;  // bounds the request line and headers

// Keeps the path exactly as it came: the handler decodes it itself, so that an
// escape that is not UTF-8 can be answered instead of passed on.
size_t keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

void logFromLibrary(void*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string line(buf);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  NSLogLine("WebServer: " + line);
}

void onConnection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<WebServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    server->connectionOpened();
  else
    server->connectionClosed();
}

MHD_Result queue(MHD_Connection* c, Response r) {
  MHD_Response* resp;
  if (r.fd >= 0) {
    int fd = std::exchange(r.fd, -1);
    resp = MHD_create_response_from_fd_at_offset64(r.length, fd, r.offset);
    if (!resp) ::close(fd);
  } else {
    resp = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (!resp) return MHD_NO;
  MHD_add_response_header(resp, "Connection", "Close");
  MHD_add_response_header(resp, "Server", WebServer::serverName());
  for (auto& [k, v] : r.headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
  MHD_destroy_response(resp);
  return ok;
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                     size_t*, void**) {
  auto* server = static_cast<WebServer*>(cls);
  // Answered on the first call, before any body: no handler takes one, and the
  // connection closes after every response anyway.
  auto decoded = http::percentDecodePath(url ? url : "");
  if (!decoded) return queue(c, http::statusResponse(500));
  std::string_view m = method ? method : "";
  if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD) return queue(c, http::statusResponse(501));

  const auto& handlers = server->handlers();
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if (!(*it)->matches(*decoded)) continue;
    Request req;
    req.method = std::string(m);
    req.path = std::move(*decoded);
    req.header = [c](std::string_view name) -> std::optional<std::string> {
      std::string n(name);
      const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, n.c_str());
      if (!v) return std::nullopt;
      return std::string(v);
    };
    // HEAD is answered like GET; the library leaves the body out.
    return queue(c, (*it)->answer(req));
  }
  return queue(c, http::statusResponse(501));
}

}  // namespace

WebServer::WebServer() : activity_(std::make_shared<Activity>()) {}

WebServer::~WebServer() {
  if (observer_token_) UIApplication::sharedApplication().removeObserver(observer_token_);
  {
    std::lock_guard lock(lifecycle_);
    started_ = false;
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    bonjour_.reset();
  }
  std::lock_guard lock(activity_->mutex);
  activity_->stop = true;
  activity_->changed.notify_all();
}

const char* WebServer::serverName() { return "renhost"; }

void WebServer::addGETHandlerForBasePath(const std::string& basePath, const std::string& directoryPath,
                                         const std::optional<std::string>& indexFilename, unsigned cacheAge,
                                         bool allowRangeRequests) {
  if (basePath.empty() || basePath.front() != '/' || basePath.back() != '/') {
    NSLog("WebServer: base path \"{}\" must begin and end with \"/\"; handler not added", basePath);
    return;
  }
  std::lock_guard lock(lifecycle_);
  if (started_) {
    NSLog("WebServer: handlers are added before the server starts; handler for \"{}\" not added", basePath);
    return;
  }
  handlers_.push_back(
      std::make_unique<DirectoryHandler>(basePath, directoryPath, indexFilename, cacheAge, allowRangeRequests));
}

bool WebServer::startWithPort(unsigned port, const std::optional<std::string>& bonjourName) {
  observeApplication();
  std::lock_guard lock(lifecycle_);
  if (started_) return false;
  requested_port_ = port;
  bound_port_ = 0;
  bonjour_name_ = bonjourName;
  started_ = true;
  if (background_) return true;  // listens once the application is in the foreground
  if (!listenLocked()) {
    started_ = false;
    return false;
  }
  return true;
}

void WebServer::stop() {
  std::shared_ptr<NSObject> keep;
  {
    std::lock_guard lock(lifecycle_);
    started_ = false;
    keep = suspendLocked();
    bound_port_ = 0;
  }
}

bool WebServer::listenLocked() {
  // A resumed server binds the port it had, so clients find it where they left it.
  unsigned port = bound_port_ ? bound_port_ : requested_port_;
  const unsigned base = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
  for (unsigned family : {unsigned(MHD_USE_DUAL_STACK), 0u}) {
    daemon_ = MHD_start_daemon(base | family, static_cast<uint16_t>(port), nullptr, nullptr, &onRequest, this,
                               MHD_OPTION_EXTERNAL_LOGGER, &logFromLibrary, nullptr,
                               MHD_OPTION_THREAD_POOL_SIZE, kThreads,
                               MHD_OPTION_CONNECTION_TIMEOUT, timeout_,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                               MHD_OPTION_CONNECTION_LIMIT, 1024u,
                               MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
                               MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
                               MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,
                               MHD_OPTION_END);
    // Without IPv6 in the kernel, IPv4 alone still serves.
    if (daemon_ || ::access("/proc/net/if_inet6", F_OK) == 0) break;
  }
  if (!daemon_) {
    NSLog("WebServer: cannot listen on port {}", port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  bound_port_ = info && info->port ? info->port : port;
  if (bonjour_name_ && !bonjour_name_->empty())
    bonjour_ = std::make_unique<http::BonjourService>(*bonjour_name_, "_http._tcp", bound_port_);
  self_while_listening_ = weak_from_this().lock();
  startIdleWatcher();
  return true;
}

// Stops listening and withdraws the service. Returns the server's hold on
// itself, for the caller to drop once it has let go of the lock.
std::shared_ptr<NSObject> WebServer::suspendLocked() {
  if (daemon_) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  bonjour_.reset();
  return std::move(self_while_listening_);
}

bool WebServer::isRunning() const {
  std::lock_guard lock(lifecycle_);
  return started_;
}

bool WebServer::isListening() const {
  std::lock_guard lock(lifecycle_);
  return daemon_ != nullptr;
}

unsigned WebServer::port() const {
  std::lock_guard lock(lifecycle_);
  if (!started_) return 0;
  return bound_port_ ? bound_port_ : requested_port_;
}

std::optional<std::string> WebServer::serverURL() const {
  unsigned p = port();
  if (!isRunning()) return std::nullopt;
  auto address = http::primaryIPv4Address();
  if (!address) return std::nullopt;
  return p == 80 ? "http://" + *address + "/" : "http://" + *address + ":" + std::to_string(p) + "/";
}

void WebServer::applicationDidEnterBackground() {
  std::shared_ptr<NSObject> keep;
  std::lock_guard lock(lifecycle_);
  background_ = true;
  if (connections_ == 0) keep = suspendLocked();
  // Otherwise the idle watcher suspends once the last connection has closed.
}

void WebServer::applicationWillEnterForeground() {
  std::lock_guard lock(lifecycle_);
  background_ = false;
  if (started_ && !daemon_ && !listenLocked()) started_ = false;
}

void WebServer::observeApplication() {
  if (observer_token_) return;
  auto& app = UIApplication::sharedApplication();
  std::weak_ptr<WebServer> weak = std::static_pointer_cast<WebServer>(weak_from_this().lock());
  observer_token_ = app.addObserver([weak](UIApplicationNotification n) {
    auto server = weak.lock();
    if (!server) return;
    if (n == UIApplicationNotification::DidEnterBackground) server->applicationDidEnterBackground();
    if (n == UIApplicationNotification::WillEnterForeground) server->applicationWillEnterForeground();
  });
  std::lock_guard lock(lifecycle_);
  background_ = app.applicationState() == UIApplicationState::Background;
}

void WebServer::connectionOpened() {
  ++connections_;
  std::lock_guard lock(activity_->mutex);
  ++activity_->generation;
  activity_->changed.notify_all();
}

void WebServer::connectionClosed() {
  // The decrement comes before reading the application state, and entering the
  // background sets the state before reading the count: one of the two always
  // sees the other, so the server cannot stay listening idle in the background.
  bool last = --connections_ == 0;
  std::lock_guard lock(activity_->mutex);
  ++activity_->generation;
  if (last && background_) activity_->idle_pending = true;
  activity_->changed.notify_all();
}

void WebServer::startIdleWatcher() {
  std::lock_guard lock(activity_->mutex);
  auto self = std::static_pointer_cast<WebServer>(weak_from_this().lock());
  if (!self || !activity_->server.expired()) return;  // not shared: nothing can suspend it later
  activity_->server = self;
  std::thread([activity = activity_] {
    std::unique_lock lock(activity->mutex);
    while (true) {
      activity->changed.wait(lock, [&] { return activity->stop || activity->idle_pending; });
      if (activity->stop) return;
      activity->idle_pending = false;
      const auto generation = activity->generation;
      // Another connection within the interval keeps the server listening.
      if (activity->changed.wait_for(lock, kIdleCoalescing,
                                     [&] { return activity->stop || activity->generation != generation; }))
        continue;
      auto server = activity->server.lock();
      if (!server) return;
      lock.unlock();
      std::shared_ptr<NSObject> keep;
      {
        std::lock_guard life(server->lifecycle_);
        if (server->background_ && server->connections_ == 0) keep = server->suspendLocked();
      }
      keep.reset();
      server.reset();  // may end the server here; the shared activity outlives it
      lock.lock();
    }
  }).detach();
}

static const bool registered = ClassBuilder::make<WebServer>("WebServer").commit();

}  // namespace host
