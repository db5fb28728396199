// Foundation's URL request, as far as the web view loads it.
#pragma once

#include <memory>
#include <string>

#include "host/foundation/url.h"
#include "host/runtime/runtime.h"

namespace host {

enum class NSURLRequestCachePolicy { UseProtocolCachePolicy = 0 };

class NSURLRequest : public NSObject {
 public:
  // requestWithURL: the default cache policy and a time-out of 60 s.
  static std::shared_ptr<NSURLRequest> requestWithURL(NSURLRef url);
  const NSURLRef& URL() const { return url_; }
  NSURLRequestCachePolicy cachePolicy() const { return NSURLRequestCachePolicy::UseProtocolCachePolicy; }
  double timeoutInterval() const { return 60.0; }

 private:
  NSURLRef url_;
};
using NSURLRequestRef = std::shared_ptr<NSURLRequest>;

}  // namespace host
