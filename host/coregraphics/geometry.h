// Core Graphics geometry: points, sizes and rectangles in points.
#pragma once

namespace host {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  CGFloat width = 0, height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
  CGFloat x = 0, y = 0, width = 0, height = 0;

  CGPoint origin() const { return {x, y}; }
  CGSize size() const { return {width, height}; }
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

inline constexpr CGRect CGRectZero{};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) { return {x, y, width, height}; }

// Type encodings of the structs, for operations registered with the runtime.
// Such operations pass a struct as a void* Value pointing to it.
inline constexpr const char* kCGRectEncoding = "{CGRect={CGPoint=dd}{CGSize=dd}}";

}  // namespace host
