/*
 * Keeps an NSURL as its URL text. URLWithString stores text that has a scheme, fileURLWithPath
 * makes the path absolute and percent-encodes it, and path() recovers the decoded path from the
 * text. The registration exposes these to the runtime as class and instance methods, with a nil
 * string argument giving nil.
 */
#include "host/foundation/url.h"

#include <filesystem>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"

namespace host {

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text) {
  auto colon = text.find(':');
  // Needs a ':' after at least one character and otherwise keeps the text unchecked: "about:blank"
  // is accepted, while ":x" and "hello" are not.
  if (text.empty() || colon == std::string::npos || colon == 0) return nullptr;
  auto url = std::make_shared<NSURL>();
  url->text_ = text;
  return url;
}

std::shared_ptr<NSURL> NSURL::fileURLWithPath(const std::string& path) {
  std::string absolute = path;
  if (!path.starts_with('/')) {
    std::error_code ec;
    // The error_code overload of current_path does not throw; when it fails it returns an empty
    // path.
    absolute = stringByAppendingPathComponent(std::filesystem::current_path(ec).string(), path);
  }
  auto url = std::make_shared<NSURL>();
  url->text_ = host::fileURLWithPath(absolute);
  return url;
}

std::string NSURL::path() const {
  std::string_view rest = text_;
  // When there is no colon, npos + 1 wraps to 0 and the whole text is kept; otherwise the scheme
  // and its ':' are removed.
  rest.remove_prefix(std::min(rest.size(), rest.find(':') + 1));
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Cuts off the query and the fragment.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    int hi = -1, lo = -1;
    // Decodes by the same rule as percentDecode in Keep mode: a '%' not followed by two hex digits
    // stays as it is.
    if (rest[i] == '%' && i + 2 < rest.size() && (hi = hexValue(rest[i + 1])) >= 0 &&
        (lo = hexValue(rest[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += rest[i];
    }
  }
  // The platform gives no trailing "/" but for the root.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {

const bool registered = ClassBuilder::make<NSURL>("NSURL")
                            .classMethod(
                                "URLWithString:", "@24@0:8@16",
                                +[](std::shared_ptr<NSString> s) -> std::shared_ptr<NSURL> {
                                  // A nil string argument gives nil rather than a URL.
                                  return s ? NSURL::URLWithString(s->str()) : nullptr;
                                })
                            .classMethod(
                                "fileURLWithPath:", "@24@0:8@16",
                                +[](std::shared_ptr<NSString> s) -> std::shared_ptr<NSURL> {
                                  return s ? NSURL::fileURLWithPath(s->str()) : nullptr;
                                })
                            .instanceImp(
                                "absoluteString", "@16@0:8",
                                [](const Value& self, std::span<const Value>) {
                                  auto url = detail::fromValue<std::shared_ptr<NSURL>>(self);
                                  // A nil self gives nil.
                                  return Value(id(url ? NSString::make(url->absoluteString()) : nullptr));
                                },
                                0)
                            .instanceImp(
                                "path", "@16@0:8",
                                [](const Value& self, std::span<const Value>) {
                                  auto url = detail::fromValue<std::shared_ptr<NSURL>>(self);
                                  // A URL made by alloc alone has no text, hence no path.
                                  if (!url || url->absoluteString().empty()) return Value(id());
                                  return Value(id(NSString::make(url->path())));
                                },
                                0)
                            .commit();

}  // namespace

}  // namespace host
