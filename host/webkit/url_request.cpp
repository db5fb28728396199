#include "host/webkit/url_request.h"

#include "host/foundation/foundation.h"

namespace host {

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text) {
  auto colon = text.find(':');
  if (text.empty() || colon == std::string::npos || colon == 0) return nullptr;
  auto url = std::make_shared<NSURL>();
  url->text_ = text;
  return url;
}

std::shared_ptr<NSURLRequest> NSURLRequest::requestWithURL(NSURLRef url) {
  auto request = std::make_shared<NSURLRequest>();
  request->url_ = url;
  return request;
}

namespace {


const bool registered = [] {
  ClassBuilder::make<NSURL>("NSURL")
      .classMethod("URLWithString:", "@24@0:8@16", +[](std::shared_ptr<NSString> s) -> std::shared_ptr<NSURL> {
        return s ? NSURL::URLWithString(s->str()) : nullptr;
      })
      .instanceImp("absoluteString", "@16@0:8",
                   [](const Value& self, std::span<const Value>) {
                     auto url = detail::fromValue<std::shared_ptr<NSURL>>(self);
                     return Value(id(url ? NSString::make(url->absoluteString()) : nullptr));
                   }, 0)
      .commit();
  ClassBuilder::make<NSURLRequest>("NSURLRequest")
      .classMethod("requestWithURL:", "@24@0:8@16", &NSURLRequest::requestWithURL)
      .method("URL", "@16@0:8", &NSURLRequest::URL)
      .commit();
  return true;
}();

}  // namespace

}  // namespace host
