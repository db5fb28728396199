/*
 * Each load runs fetch on a detached thread and reports into a Loads record that the view and its
 * threads share under one mutex. started numbers the loads, running counts those not yet finished,
 * and last holds the page of the newest load once that load has ended. waitForLoad sleeps on the
 * condition variable until running reaches zero. fetch drives libcurl synchronously, and its body
 * and header callbacks fill a WKLoadedPage. The block at the end registers the configuration,
 * scroll view and web view members with the runtime.
 */
#include "host/webkit/web_view.h"

#include <chrono>
#include <thread>

#include "host/foundation/foundation.h"
#include "host/webkit/curl_library.h"

namespace host {

struct WKWebView::Loads {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
  // This is also the number of the newest load: a finishing thread stores its page only if its own
  // number still equals it.
  int started = 0;
  std::optional<WKLoadedPage> last;
};

namespace {

// libcurl passes size*n bytes per call. Returning fewer bytes would make it abort the transfer
// with a write error.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<WKLoadedPage*>(user)->body.append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* page = static_cast<WKLoadedPage*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // libcurl calls this for every response in a redirect chain, and each response starts with its
  // status line.
  if (line.starts_with("HTTP/")) {
    page->headers.clear();  // a redirect's headers give way to the final answer's
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // Only leading blanks are dropped: "Server:  x " gives the value "x ".
    value.erase(0, value.find_first_not_of(" \t"));
    page->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

WKLoadedPage fetch(const std::string& url, double timeout) {
  // These statics make the library load and curl_global_init run once, on the first fetch. Every
  // later fetch reuses those results, whether they failed or not.
  static const bool loaded = CurlLibraryLoaded();
  static const bool initialised = loaded && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  WKLoadedPage page;
  page.url = url;
  if (!initialised) {
    page.error = loaded ? "the HTTP client could not be initialised" : "the HTTP client cannot be loaded";
    return page;
  }
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Redirects are followed for at most 20 hops, and the status read below is the final response's.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  // The time-out in seconds becomes milliseconds, so 60.0 gives 60000.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
  // Stops libcurl from using signals for its time-outs, which libcurl requires on threads other
  // than the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "renhost WKWebView");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &page);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    // Any completed transfer, a 404 included, leaves error empty and records the last response's
    // code.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
  } else {
    page.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(curl);
  return page;
}

}  // namespace

WKWebView::WKWebView()
    : configuration_(std::make_shared<WKWebViewConfiguration>()),
      scroll_view_(std::make_shared<UIScrollView>()),
      loads_(std::make_shared<Loads>()) {}

WKWebView::~WKWebView() = default;

WKNavigationRef WKWebView::loadRequest(NSURLRequestRef request) {
  if (!request || !request->URL()) return nullptr;
  auto navigation = std::make_shared<WKNavigation>(request);
  int number;
  {
    std::lock_guard lock(loads_->mutex);
    // Counted before the thread starts, so isLoading is already true when loadRequest returns.
    number = ++loads_->started;
    ++loads_->running;
  }
  // The loading thread holds only the shared record, so the view may go away
  // while a load runs.
  std::thread([loads = loads_, url = request->URL()->absoluteString(), timeout = request->timeoutInterval(), number] {
    WKLoadedPage page = fetch(url, timeout);
    if (!page.error.empty()) NSLog("WKWebView: loading {} failed: {}", url, page.error);
    std::lock_guard lock(loads->mutex);
    if (number == loads->started) loads->last = std::move(page);  // a later load replaces an earlier one
    --loads->running;
    // Wakes every waiting waitForLoad; each one rechecks running under the lock.
    loads->done.notify_all();
  }).detach();
  return navigation;
}

bool WKWebView::isLoading() const {
  std::lock_guard lock(loads_->mutex);
  return loads_->running > 0;
}

std::optional<WKLoadedPage> WKWebView::waitForLoad(double seconds) {
  std::unique_lock lock(loads_->mutex);
  // This also returns on time-out, so while loads still run the result may be an earlier load's
  // page, or none.
  loads_->done.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return loads_->running == 0; });
  return loads_->last;
}

int WKWebView::loadCount() const {
  std::lock_guard lock(loads_->mutex);
  return loads_->started;
}

namespace {

// Converts the runtime's receiver value into the C++ object, so that the hand-written
// implementations below can call its members.
template <class T>
std::shared_ptr<T> receiver(const Value& self) {
  return detail::fromValue<std::shared_ptr<T>>(self);
}

const bool registered = [] {
  ClassBuilder::make<WKWebViewConfiguration>("WKWebViewConfiguration")
      .method("mediaTypesRequiringUserActionForPlayback", "Q16@0:8",
              &WKWebViewConfiguration::mediaTypesRequiringUserActionForPlayback)
      .method("setMediaTypesRequiringUserActionForPlayback:", "v24@0:8Q16",
              &WKWebViewConfiguration::setMediaTypesRequiringUserActionForPlayback)
      .method("allowsInlineMediaPlayback", "B16@0:8", &WKWebViewConfiguration::allowsInlineMediaPlayback)
      .method("setAllowsInlineMediaPlayback:", "v20@0:8B16", &WKWebViewConfiguration::setAllowsInlineMediaPlayback)
      .commit();

  // The enum crosses the runtime as a 64-bit integer: it is cast to std::int64_t on the way out
  // and back to the enum on the way in.
  ClassBuilder::make<UIScrollView, UIView>("UIScrollView")
      .instanceImp(
          "contentInsetAdjustmentBehavior", "q16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(static_cast<std::int64_t>(receiver<UIScrollView>(self)->contentInsetAdjustmentBehavior()));
          },
          0)
      .instanceImp(
          "setContentInsetAdjustmentBehavior:", "v24@0:8q16",
          [](const Value& self, std::span<const Value> args) {
            receiver<UIScrollView>(self)->setContentInsetAdjustmentBehavior(
                static_cast<UIScrollViewContentInsetAdjustmentBehavior>(detail::fromValue<std::int64_t>(args[0])));
            return Value();
          },
          1)
      .commit();

  ClassBuilder::make<WKWebView, UIView>("WKWebView")
      .method("configuration", "@16@0:8", &WKWebView::configuration)
      .method("scrollView", "@16@0:8", &WKWebView::scrollView)
      .method("UIDelegate", "@16@0:8", &WKWebView::UIDelegate)
      .method("setUIDelegate:", "v24@0:8@16", &WKWebView::setUIDelegate)
      .method("navigationDelegate", "@16@0:8", &WKWebView::navigationDelegate)
      .method("setNavigationDelegate:", "v24@0:8@16", &WKWebView::setNavigationDelegate)
      .method("allowsBackForwardNavigationGestures", "B16@0:8", &WKWebView::allowsBackForwardNavigationGestures)
      .method("setAllowsBackForwardNavigationGestures:", "v20@0:8B16",
              &WKWebView::setAllowsBackForwardNavigationGestures)
      .method("allowsLinkPreview", "B16@0:8", &WKWebView::allowsLinkPreview)
      .method("setAllowsLinkPreview:", "v20@0:8B16", &WKWebView::setAllowsLinkPreview)
      .method("isInspectable", "B16@0:8", &WKWebView::isInspectable)
      .method("setInspectable:", "v20@0:8B16", &WKWebView::setInspectable)
      .method("loadRequest:", "@24@0:8@16", &WKWebView::loadRequest)
      .method("isLoading", "B16@0:8", &WKWebView::isLoading)
      .commit();
  // Registered with no methods.
  ClassBuilder::make<WKNavigation>("WKNavigation").commit();
  return true;
}();

}  // namespace

}  // namespace host
