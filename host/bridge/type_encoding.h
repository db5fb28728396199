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

class EncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws EncodingError for a malformed encoding or one without the receiver and
// selector arguments.
Signature parseSignature(std::string_view types);

}  // namespace host::bridge
