/*
 * Makes requests that hold only a URL, and registers the class with the runtime at static
 * initialisation under the factory's and getter's selector names.
 */
#include "host/webkit/url_request.h"

#include "host/foundation/foundation.h"

namespace host {

std::shared_ptr<NSURLRequest> NSURLRequest::requestWithURL(NSURLRef url) {
  auto request = std::make_shared<NSURLRequest>();
  request->url_ = url;
  return request;
}

namespace {

const bool registered = [] {
  ClassBuilder::make<NSURLRequest>("NSURLRequest")
      .classMethod("requestWithURL:", "@24@0:8@16", &NSURLRequest::requestWithURL)
      .method("URL", "@16@0:8", &NSURLRequest::URL)
      .commit();
  return true;
}();

}  // namespace

}  // namespace host
