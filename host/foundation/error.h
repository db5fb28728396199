// NSError: a failure's domain, code and message.
#pragma once

#include <memory>
#include <string>

#include "host/runtime/runtime.h"

namespace host {

class NSError : public NSObject {
 public:
  NSError(std::string domain, long code, std::string message)
      : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}
  static std::shared_ptr<NSError> make(std::string domain, long code, std::string message) {
    return std::make_shared<NSError>(std::move(domain), code, std::move(message));
  }

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  // The localized description.
  const std::string& message() const { return message_; }
  // As "%@" shows it: Error Domain=<domain> Code=<code> "<message>".
  std::string description() const;

 private:
  std::string domain_;
  long code_;
  std::string message_;
};
using NSErrorRef = std::shared_ptr<NSError>;

// The domain of errors that carry the system's error number (errno).
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

}  // namespace host
