// Foundation's URL: web addresses for the web view, file URLs for the file
// manager's standard folders.
#pragma once

#include <memory>
#include <string>

#include "host/runtime/runtime.h"

namespace host {

class NSURL : public NSObject {
 public:
  // URLWithString: none for an empty string or one without a scheme.
  static std::shared_ptr<NSURL> URLWithString(const std::string& text);
  // fileURLWithPath: a relative path is taken against the working directory.
  static std::shared_ptr<NSURL> fileURLWithPath(const std::string& path);
  const std::string& absoluteString() const { return text_; }
  // The URL's path, percent escapes decoded: a file URL's file path.
  std::string path() const;

 private:
  std::string text_;
};
using NSURLRef = std::shared_ptr<NSURL>;

}  // namespace host
