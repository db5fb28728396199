// Type encodings as the runtime registers them ("@24@0:8*16"): one type per
// result and argument, each followed by its frame offset.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host::bridge {

struct EncodedType {
  // The type's own code once qualifiers (const, in, out, ...) are skipped:
  // 'v', 'i', 'q', '@', '#', '*', ':', '^', '{', '[', '(', 'B', 'c', ...
  char code = 'v';
  // The whole encoding of the type, qualifiers and offset left out ("@", "^v", "{CGRect=dddd}").
  std::string text;
};

struct Signature {
  EncodedType result;
  // The operation's own arguments: the receiver and selector ("@0", ":8") are dropped.
  std::vector<EncodedType> args;
};

// A struct whose fields are all doubles, at any depth ({CGRect={CGPoint=dd}{CGSize=dd}}),
// laid out as that many doubles in a row; the bridge passes such structs by pointer.
struct StructShape {
  std::vector<StructShape> fields;  // empty for a double
  std::size_t doubles() const;
};

class EncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws EncodingError for a malformed encoding or one without the receiver and
// selector arguments.
Signature parseSignature(std::string_view types);

// The shape of a struct type ("{...}") made only of doubles; false for any other type.
bool doubleStructShape(std::string_view type, StructShape& shape);

}  // namespace host::bridge
