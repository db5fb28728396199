#include "host/http/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/foundation/foundation.h"
#include "host/foundation/unique_fd.h"
#include "host/http/bonjour_service.h"
#include "host/http/directory_handler.h"
#include "host/http/http_date.h"
#include "host/http/interface_address.h"
#include "host/http/microhttpd_library.h"
#include "host/http/request_path.h"
#include "host/uikit/application.h"

namespace host {

using http::DirectoryHandler;
using http::Request;
using http::Response;

struct WebServer::Activity {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::uint64_t> generation{0};  // bumped whenever a connection opens or closes
  bool idle_pending = false;                 // the last connection has closed
  bool stop = false;
  std::weak_ptr<WebServer> server;
};

namespace {

constexpr auto kIdleCoalescing = std::chrono::milliseconds(1000);
constexpr unsigned kThreads = 4;  // serving threads, each with a listening socket of its own
constexpr unsigned kConnectionLimit = 1024;
constexpr unsigned kListenBacklog = 1024;
// Bounds the request line and headers (about 7.5 KiB, near nginx's 8 KiB line).
// The library zeroes half of it for every request, and larger blocks freed at
// this rate make the allocator hand pages back and fault them in again.
constexpr std::size_t kConnectionMemory = 8 * 1024;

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

// The "Date" text, written again only when the second changes (the library's
// own goes through gmtime_r, and its lock, for every response).
const char* currentDate() {
  thread_local std::time_t second = -1;
  thread_local char text[http::kHTTPDateLength + 1];
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    http::formatHTTPDate(now, text);
    second = now;
  }
  return text;
}

MHD_Result queue(MHD_Connection* c, Response r) {
  MHD_Response* resp;
  if (r.fd) {
    resp = MHD_create_response_from_fd_at_offset64(r.length, r.fd.get(), r.offset);
    if (resp) r.fd.release();  // the response's now
  } else {
    auto* body = new std::string(std::move(r.body));
    resp = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
    if (!resp) delete body;
  }
  if (!resp) return MHD_NO;
  MHD_add_response_header(resp, "Connection", "Close");
  MHD_add_response_header(resp, "Server", WebServer::serverName());
  MHD_add_response_header(resp, "Date", currentDate());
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
    req.method = m;
    req.path = std::move(*decoded);
    req.header = [c](const char* name) -> std::optional<std::string_view> {
      const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
      if (!v) return std::nullopt;
      return std::string_view(v);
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
    stopDaemons();
    bonjour_.reset();
  }
  std::lock_guard lock(activity_->mutex);
  activity_->stop = true;
  activity_->changed.notify_all();
}

const char* WebServer::serverName() { return "renhost"; }

unsigned WebServer::servingThreads() { return kThreads; }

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

namespace {

// A socket bound to `port` on every interface (IPv6 accepting IPv4 too, or
// IPv4 alone): sharing the port with SO_REUSEPORT and listening when `shared`,
// bound alone and not listening otherwise. None with errno set on failure.
UniqueFd listeningSocket(int family, unsigned port, bool shared) {
  UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return listener;
  const int fd = listener.get();
  const int on = 1, off = 0;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            (!shared || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0) &&
            (family != AF_INET6 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0);
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof a6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(address);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    a4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof a4;
  }
  ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
       (!shared || ::listen(fd, static_cast<int>(kListenBacklog)) == 0);
  if (!ok) {
    const int e = errno;
    listener.reset();
    errno = e;
  }
  return listener;
}

unsigned boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// One listening socket per serving thread, all on one port, so that the kernel
// hands each connection to one thread instead of waking them all. Sockets that
// share a port this way would also let a second server of this user join in
// silently, so the port is first bound alone: taken, it fails here as it would
// for any server.
std::vector<UniqueFd> listeningSockets(unsigned port, unsigned& bound) {
  std::vector<UniqueFd> fds;
  int family = AF_INET6;
  for (int attempt = 0; attempt < 3 && fds.empty(); ++attempt) {
    UniqueFd probe = listeningSocket(family, port, false);
    if (!probe && family == AF_INET6 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
      family = AF_INET;  // a kernel without IPv6: IPv4 alone still serves
      probe = listeningSocket(family, port, false);
    }
    if (!probe) return {};
    bound = boundPort(probe.get());
    probe.reset();
    if (!bound) return {};
    while (fds.size() < kThreads) {
      UniqueFd fd = listeningSocket(family, bound, true);
      if (!fd) break;
      fds.push_back(std::move(fd));
    }
    if (fds.size() < kThreads) fds.clear();
    // A port asked for by number is not taken in a later attempt either; one
    // the system chose may have been taken meanwhile, and another is chosen.
    if (port) break;
  }
  return fds;
}

}  // namespace

bool WebServer::listenLocked() {
  if (!MicrohttpdLibraryLoaded()) return false;
  // A resumed server binds the port it had, so clients find it where they left it.
  const unsigned port = bound_port_ ? bound_port_ : requested_port_;
  unsigned bound = 0;
  std::vector<UniqueFd> sockets = listeningSockets(port, bound);
  if (sockets.empty()) {
    NSLog("WebServer: cannot listen on port {}: {}", port, std::strerror(errno));
    return false;
  }
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
  for (UniqueFd& listener : sockets) {
    const int fd = listener.get();
    // The library closes the socket it was given when it stops, and only
    // sometimes when it fails to start: it is given a copy, and the socket
    // is shut down by hand when it did not start.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    MHD_Daemon* daemon =
        copy < 0 ? nullptr
                 : MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
                                    &logFromLibrary, nullptr, MHD_OPTION_LISTEN_SOCKET, copy,
                                    MHD_OPTION_CONNECTION_TIMEOUT, timeout_, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                    kConnectionMemory, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit / kThreads,
                                    MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
                                    &onConnection, this, MHD_OPTION_END);
    if (!daemon) ::shutdown(fd, SHUT_RDWR);
    listener.reset();
    if (daemon) daemons_.push_back(daemon);
  }
  if (daemons_.size() < sockets.size()) {
    NSLog("WebServer: cannot serve on port {}", bound);
    stopDaemons();
    return false;
  }
  bound_port_ = bound;
  if (bonjour_name_ && !bonjour_name_->empty())
    bonjour_ = std::make_unique<http::BonjourService>(*bonjour_name_, "_http._tcp", bound_port_);
  self_while_listening_ = weak_from_this().lock();
  startIdleWatcher();
  return true;
}

void WebServer::stopDaemons() {
  for (auto* daemon : daemons_) MHD_stop_daemon(daemon);
  daemons_.clear();
  for (auto& handler : handlers_) handler->closeFolder();
}

// Stops listening and withdraws the service. Returns the server's hold on
// itself, for the caller to drop once it has let go of the lock.
std::shared_ptr<NSObject> WebServer::suspendLocked() {
  stopDaemons();
  bonjour_.reset();
  return std::move(self_while_listening_);
}

bool WebServer::isRunning() const {
  std::lock_guard lock(lifecycle_);
  return started_;
}

bool WebServer::isListening() const {
  std::lock_guard lock(lifecycle_);
  return !daemons_.empty();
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
  if (started_ && daemons_.empty() && !listenLocked()) started_ = false;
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
  // Only a server in the background watches for idleness, and the watcher
  // reads the generation when its interval ends: no lock, no wake-up here.
  if (background_) activity_->generation.fetch_add(1, std::memory_order_relaxed);
}

void WebServer::connectionClosed() {
  // The decrement comes before reading the application state, and entering the
  // background sets the state before reading the count: one of the two always
  // sees the other, so the server cannot stay listening idle in the background.
  bool last = --connections_ == 0;
  if (!background_) return;
  activity_->generation.fetch_add(1, std::memory_order_relaxed);
  if (!last) return;
  std::lock_guard lock(activity_->mutex);
  activity_->idle_pending = true;
  activity_->changed.notify_all();
}

void WebServer::startIdleWatcher() {
  std::lock_guard lock(activity_->mutex);
  auto self = std::static_pointer_cast<WebServer>(weak_from_this().lock());
  if (!self || !activity_->server.expired()) return;  // not shared: nothing can suspend it later
  activity_->server = self;
  std::thread([activity = activity_] {
    std::unique_lock held(activity->mutex);
    while (true) {
      activity->changed.wait(held, [&] { return activity->stop || activity->idle_pending; });
      if (activity->stop) return;
      activity->idle_pending = false;
      const auto generation = activity->generation.load();
      // Another connection within the interval keeps the server listening.
      if (activity->changed.wait_for(held, kIdleCoalescing,
                                     [&] { return activity->stop || activity->generation.load() != generation; }))
        continue;
      auto server = activity->server.lock();
      if (!server) return;
      held.unlock();
      std::shared_ptr<NSObject> keep;
      {
        std::lock_guard life(server->lifecycle_);
        if (server->background_ && server->connections_ == 0) keep = server->suspendLocked();
      }
      keep.reset();
      server.reset();  // may end the server here; the shared activity outlives it
      held.lock();
    }
  }).detach();
}

static const bool registered = ClassBuilder::make<WebServer>("WebServer").commit();

}  // namespace host
