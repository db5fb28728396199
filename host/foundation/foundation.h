// Foundation: strings, collections, path joining and the system log.
#pragma once

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/foundation/utf8.h"
#include "host/runtime/runtime.h"

namespace host {

// An immutable text string. None is a null std::shared_ptr<NSString>.
class NSString : public NSObject {
 public:
  NSString() = default;
  explicit NSString(std::string utf8) : utf8_(std::move(utf8)) {}
  static std::shared_ptr<NSString> make(std::string utf8) { return std::make_shared<NSString>(std::move(utf8)); }

  // NUL-terminated UTF-8, valid while the string lives.
  const char* UTF8String() const { return utf8_.c_str(); }
  const std::string& str() const { return utf8_; }
  std::size_t length() const { return utf8_.size(); }

 private:
  std::string utf8_;
};
using NSStringRef = std::shared_ptr<NSString>;

// The platform's path rules (stringByAppendingPathComponent:, lastPathComponent):
// one "/" between the parts, runs of "/" collapsed, no trailing "/" except for
// the root itself.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string lastPathComponent(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);

// An immutable list of objects.
class NSArray : public NSObject {
 public:
  NSArray() = default;
  explicit NSArray(std::vector<id> items) : items_(std::move(items)) {}
  static std::shared_ptr<NSArray> arrayWithObjects(std::vector<id> items) {
    return std::make_shared<NSArray>(std::move(items));
  }
  std::size_t count() const { return items_.size(); }
  // Out of range raises, as on the platform.
  id objectAtIndexedSubscript(std::size_t i) const { return items_.at(i); }
  id lastObject() const { return items_.empty() ? nullptr : items_.back(); }
  const std::vector<id>& items() const { return items_; }

 protected:
  std::vector<id> items_;
};

class NSMutableArray : public NSArray {
 public:
  // Adding none raises, as on the platform.
  void addObject(id object);
};

// An immutable dictionary with text keys.
class NSDictionary : public NSObject {
 public:
  NSDictionary() = default;
  explicit NSDictionary(std::map<std::string, id> entries) : entries_(std::move(entries)) {}
  static std::shared_ptr<NSDictionary> dictionaryWithObjects(std::map<std::string, id> entries) {
    return std::make_shared<NSDictionary>(std::move(entries));
  }
  std::size_t count() const { return entries_.size(); }
  // The value under key, or none.
  id objectForKeyedSubscript(const std::string& key) const;
  const std::map<std::string, id>& entries() const { return entries_; }

 private:
  std::map<std::string, id> entries_;
};

// The system log: one line per call on standard error, prefixed with the time,
// the process name and its pid and thread, like the platform's.
void NSLogLine(std::string_view message);

template <class... Args>
void NSLog(fmt::format_string<Args...> format, Args&&... args) {
  NSLogLine(fmt::format(format, std::forward<Args>(args)...));
}

// How an object stands in for "%@" in a log line: a string is its text, none is
// "(null)".
std::string describe(const id& object);

}  // namespace host
