/*
 * Implements the path-string helpers, object description, the timestamped log and the runtime
 * registration of NSString, NSArray, NSMutableArray and NSDictionary. The path helpers work on
 * text only and never touch the file system. Registration runs during static initialization as one
 * && chain, so a commit that returns false stops every later class from being committed.
 */
#include "host/foundation/foundation.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

// glibc's short name of the running program, used as the process name in log lines.
extern char* program_invocation_short_name;

namespace host {

// For example, "a/" and "/b" join as "a///b" and collapse to "a/b". An empty part adds no
// separator, so "" and "x" give "x".
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  std::string joined(path);
  if (!joined.empty() && !component.empty()) joined += '/';
  joined += component;
  std::string out;
  out.reserve(joined.size());
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are trimmed first, so "/usr/lib/" gives "lib" and "///" shrinks to "/", which
  // is the root's own name.
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // A bare name has no parent: "usr" gives "".
  if (slash == std::string_view::npos) return "";
  // A parent at the root: "/usr" gives "/", while "/" itself gives "".
  if (slash == 0) return path.size() > 1 ? "/" : "";
  // For example, "a/b/c" gives "a/b".
  return std::string(path.substr(0, slash));
}

id NSDictionary::objectForKeyedSubscript(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

std::string describe(const id& object) {
  if (!object) return "(null)";
  if (auto s = std::dynamic_pointer_cast<NSString>(object)) return s->str();
  // Other objects show their class name and address, with NSObject named when no class is
  // attached.
  Class* cls = object->isa();
  return fmt::format("<{}: {}>", cls ? cls->name() : "NSObject", static_cast<const void*>(object.get()));
}

void NSLogLine(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // Keeps only the sub-second part, printed as six digits after the seconds.
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  // localtime_r fills the caller's tm instead of a shared buffer, so concurrent log calls don't
  // overwrite each other's time.
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // SYS_gettid gives the kernel's thread id, shown after the pid.
  std::string line = fmt::format("{}.{:06d} {}[{}:{}] {}\n", stamp, micros, program_invocation_short_name, getpid(),
                                 static_cast<long>(syscall(SYS_gettid)), message);
  // One write per line, so lines from several threads never interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void NSMutableArray::addObject(id object) {
  if (!object) throw std::invalid_argument("-[NSMutableArray addObject:]: object cannot be nil");
  items_.push_back(std::move(object));
}

namespace {

// A string made by alloc alone holds the empty text.
NSStringRef stringWithUTF8String(const char* text) {
  // Null or invalid UTF-8 input gives none instead of a string.
  if (!text || !isValidUTF8(text)) return nullptr;
  return NSString::make(text);
}

id objectAtIndex(const NSArray& array, std::int64_t index) {
  // Negative indexes are rejected before the unsigned comparison; for an empty array the message
  // shows the range as [0 .. -1].
  if (index < 0 || static_cast<std::uint64_t>(index) >= array.count())
    throw std::out_of_range(fmt::format("-[NSArray objectAtIndex:]: index {} beyond bounds [0 .. {}]", index,
                                        static_cast<std::int64_t>(array.count()) - 1));
  return array.items()[static_cast<std::size_t>(index)];
}

const bool registered = ClassBuilder::make<NSString>("NSString")
                            .classMethod("stringWithUTF8String:", "@24@0:8r*16", &stringWithUTF8String)
                            .method("UTF8String", "r*16@0:8", &NSString::UTF8String)
                            .method("length", "Q16@0:8", &NSString::length)
                            .commit() &&
                        ClassBuilder::make<NSArray>("NSArray")
                            .method("count", "Q16@0:8", &NSArray::count)
                            .instanceImp(
                                "objectAtIndex:", "@24@0:8Q16",
                                [](const Value& self, std::span<const Value> args) {
                                  auto array = detail::fromValue<std::shared_ptr<NSArray>>(self);
                                  // A receiver that is not an NSArray gives nil instead of
                                  // raising.
                                  if (!array) return Value(id());
                                  return Value(objectAtIndex(*array, detail::fromValue<std::int64_t>(args[0])));
                                },
                                1)
                            .method("lastObject", "@16@0:8", &NSArray::lastObject)
                            .commit() &&
                        ClassBuilder::make<NSMutableArray, NSArray>("NSMutableArray")
                            .method("addObject:", "v24@0:8@16", &NSMutableArray::addObject)
                            .commit() &&
                        ClassBuilder::make<NSDictionary>("NSDictionary").commit();

}  // namespace

}  // namespace host
