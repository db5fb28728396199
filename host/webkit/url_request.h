// Foundation's URL and URL request, as far as the web view loads them.
#pragma once

#include <memory>
#include <string>

#include "host/runtime/runtime.h"

namespace host {

class NSURL : public NSObject {
 public:
  // URLWithString: none for an empty string or one without a scheme.
  static std::shared_ptr<NSURL> URLWithString(const std::string& text);
  const std::string& absoluteString() const { return text_; }

 private:
  std::string text_;
};
using NSURLRef = std::shared_ptr<NSURL>;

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
