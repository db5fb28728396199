// WebKit's web view: its configuration, delegates, gestures and inspection
// settings, its scroll view, and loading a request over HTTP. The page that a
// load received is kept, so that what the view shows can be looked at.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/uikit/view.h"
#include "host/webkit/url_request.h"

namespace host {

enum WKAudiovisualMediaTypes : std::uint64_t {
  WKAudiovisualMediaTypeNone = 0,
  WKAudiovisualMediaTypeAudio = 1 << 0,
  WKAudiovisualMediaTypeVideo = 1 << 1,
  WKAudiovisualMediaTypeAll = ~std::uint64_t(0),
};

class WKWebViewConfiguration : public NSObject {
 public:
  std::uint64_t mediaTypesRequiringUserActionForPlayback() const { return media_types_; }
  void setMediaTypesRequiringUserActionForPlayback(std::uint64_t types) { media_types_ = types; }
  bool allowsInlineMediaPlayback() const { return inline_playback_; }
  void setAllowsInlineMediaPlayback(bool allows) { inline_playback_ = allows; }

 private:
  // The phone's defaults: every kind of media waits for the user, and plays full screen.
  std::uint64_t media_types_ = WKAudiovisualMediaTypeAll;
  bool inline_playback_ = false;
};
using WKWebViewConfigurationRef = std::shared_ptr<WKWebViewConfiguration>;

enum class UIScrollViewContentInsetAdjustmentBehavior : std::int64_t {
  Automatic = 0,
  ScrollableAxes = 1,
  Never = 2,
  Always = 3,
};

class UIScrollView : public UIView {
 public:
  UIScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return inset_behavior_; }
  void setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior b) { inset_behavior_ = b; }

 private:
  UIScrollViewContentInsetAdjustmentBehavior inset_behavior_ = UIScrollViewContentInsetAdjustmentBehavior::Automatic;
};
using UIScrollViewRef = std::shared_ptr<UIScrollView>;

// What a load received.
struct WKLoadedPage {
  std::string url;
  long status = 0;    // 0 when no answer came
  std::string error;  // why, when no answer came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The handle loadRequest: returns for one load.
class WKNavigation : public NSObject {
 public:
  explicit WKNavigation(NSURLRequestRef request) : request_(std::move(request)) {}
  const NSURLRequestRef& request() const { return request_; }

 private:
  NSURLRequestRef request_;
};
using WKNavigationRef = std::shared_ptr<WKNavigation>;

class WKWebView : public UIView {
 public:
  WKWebView();
  ~WKWebView() override;

  // The configuration object the view uses: settings made on it take effect.
  const WKWebViewConfigurationRef& configuration() const { return configuration_; }
  const UIScrollViewRef& scrollView() const { return scroll_view_; }

  // Weak, as on the platform.
  id UIDelegate() const { return ui_delegate_.lock(); }
  void setUIDelegate(id delegate) { ui_delegate_ = delegate; }
  id navigationDelegate() const { return navigation_delegate_.lock(); }
  void setNavigationDelegate(id delegate) { navigation_delegate_ = delegate; }

  bool allowsBackForwardNavigationGestures() const { return back_forward_gestures_; }
  void setAllowsBackForwardNavigationGestures(bool allows) { back_forward_gestures_ = allows; }
  bool allowsLinkPreview() const { return link_preview_; }
  void setAllowsLinkPreview(bool allows) { link_preview_ = allows; }
  // Present from system version 16.4 on.
  bool isInspectable() const { return inspectable_; }
  void setInspectable(bool inspectable) { inspectable_ = inspectable; }

  // Starts loading the request's URL over HTTP on a thread of the view's own
  // and returns at once. A later load replaces what an earlier one received.
  WKNavigationRef loadRequest(NSURLRequestRef request);

  bool isLoading() const;
  // Waits until no load is running (at most `seconds`) and returns the page
  // the last load received; none when nothing has been loaded.
  std::optional<WKLoadedPage> waitForLoad(double seconds = 60);
  // Loads begun so far.
  int loadCount() const;

 private:
  WKWebViewConfigurationRef configuration_;
  UIScrollViewRef scroll_view_;
  std::weak_ptr<NSObject> ui_delegate_;
  std::weak_ptr<NSObject> navigation_delegate_;
  bool back_forward_gestures_ = false;
  bool link_preview_ = true;
  bool inspectable_ = false;

  struct Loads;
  std::shared_ptr<Loads> loads_;
};
using WKWebViewRef = std::shared_ptr<WKWebView>;

}  // namespace host
