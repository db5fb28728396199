// Foundation's NSNumber.
#pragma once

#include <cstdint>
#include <memory>

#include "host/runtime/runtime.h"

namespace host {

// Foundation's number: a double, and whether it stands for a boolean (as a
// script's number or boolean arrives in an NSNumber * parameter, or in an
// NSArray or NSDictionary).
class NSNumber : public NSObject {
 public:
  NSNumber() = default;
  explicit NSNumber(double value, bool isBool = false) : value_(value), is_bool_(isBool) {}
  static std::shared_ptr<NSNumber> numberWithDouble(double v) { return std::make_shared<NSNumber>(v); }
  static std::shared_ptr<NSNumber> numberWithBool(bool v) { return std::make_shared<NSNumber>(v ? 1 : 0, true); }
  double doubleValue() const { return value_; }
  std::int64_t integerValue() const { return static_cast<std::int64_t>(value_); }
  bool boolValue() const { return value_ != 0; }
  bool isBool() const { return is_bool_; }

 private:
  double value_ = 0;
  bool is_bool_ = false;
};
using NSNumberRef = std::shared_ptr<NSNumber>;

}  // namespace host
