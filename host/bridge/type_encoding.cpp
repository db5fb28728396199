/*
 * Parses type-encoding strings. Parser reads one whole type per next() call, skipping qualifiers
 * before it and a signed offset after it, and throws EncodingError on malformed or truncated text.
 * parseSignature splits a method encoding into its result and the arguments after receiver and
 * selector; doubleStructShape recognises structs made only of doubles, nested or not.
 */
#include "host/bridge/type_encoding.h"

#include <cctype>

namespace host::bridge {

namespace {

// Method type qualifiers (const, in, inout, out, bycopy, byref, oneway, atomic) that may precede a
// type; they are skipped.
constexpr std::string_view kQualifiers = "rnNoORVA";

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool done() const { return pos_ >= s_.size(); }

  // One type, with its qualifiers before it and its offset after it.
  EncodedType next() {
    while (!done() && kQualifiers.find(s_[pos_]) != std::string_view::npos) ++pos_;
    std::size_t start = pos_;
    char code = peek();
    skipType();
    // For "r^{CGPoint=dd}16" this yields code '^' and text "^{CGPoint=dd}"; the qualifier and the
    // offset 16 are left out.
    EncodedType t{code, std::string(s_.substr(start, pos_ - start))};
    if (!done() && (s_[pos_] == '-' || s_[pos_] == '+')) ++pos_;
    while (!done() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return t;
  }

 private:
  char peek() const {
    if (done()) fail("ends where a type is expected");
    return s_[pos_];
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw EncodingError("type encoding \"" + std::string(s_) + "\" " + what);
  }

  void skipType() {
    while (!done() && kQualifiers.find(s_[pos_]) != std::string_view::npos) ++pos_;
    char c = peek();
    ++pos_;
    switch (c) {
      case '^': skipType(); return;
      case '@':
        // "@?" is a block and @ with a quoted class name is a typed object; both stay one object
        // type.
        if (!done() && s_[pos_] == '?') {
          ++pos_;  // a block
        } else if (!done() && s_[pos_] == '"') {
          auto close = s_.find('"', pos_ + 1);
          if (close == std::string_view::npos) fail("has an unterminated class name");
          pos_ = close + 1;
        }
        return;
      case '{': skipAggregate('}'); return;
      case '(': skipAggregate(')'); return;
      case '[':
        while (!done() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        skipType();
        if (peek() != ']') fail("has an unterminated array");
        ++pos_;
        return;
      case 'b':
        while (!done() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return;
      case 'c':
      case 'i':
      case 's':
      case 'l':
      case 'q':
      case 'C':
      case 'I':
      case 'S':
      case 'L':
      case 'Q':
      case 'f':
      case 'd':
      case 'B':
      case 'v':
      case '*':
      case '#':
      case ':':
      case '?': return;
      default: --pos_; fail(std::string("has an unknown type code '") + c + "'");
    }
  }

  // A struct or union: "{name=types}" or "{name}"; field names in quotes allowed.
  void skipAggregate(char close) {
    while (peek() != '=' && peek() != close) ++pos_;
    // Without '=' the struct is opaque, such as "{Name}", and only the closing brace is consumed.
    if (s_[pos_] == '=') {
      ++pos_;
      // Each turn consumes one quoted field name or one member type; peek throws if the closing
      // brace never comes.
      while (peek() != close) {
        if (s_[pos_] == '"') {
          auto end = s_.find('"', pos_ + 1);
          if (end == std::string_view::npos) fail("has an unterminated field name");
          pos_ = end + 1;
          continue;
        }
        skipType();
      }
    }
    ++pos_;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::size_t StructShape::doubles() const {
  // A field with no fields of its own is one double, so {CGRect={CGPoint=dd}{CGSize=dd}} counts 2
  // + 2 = 4.
  if (fields.empty()) return 1;
  std::size_t n = 0;
  for (const StructShape& f : fields) n += f.doubles();
  return n;
}

namespace {

// One field at pos: a double, or a struct of doubles; advances pos past it.
bool parseDoubleField(std::string_view t, std::size_t& pos, StructShape& shape) {
  if (pos >= t.size()) return false;
  if (t[pos] == 'd') {
    ++pos;
    return true;
  }
  if (t[pos] != '{') return false;
  auto eq = t.find_first_of("=}", pos);
  if (eq == std::string_view::npos || t[eq] != '=') return false;  // an opaque struct
  pos = eq + 1;
  while (pos < t.size() && t[pos] != '}') {
    if (t[pos] == '"') {  // a field name
      auto end = t.find('"', pos + 1);
      if (end == std::string_view::npos) return false;
      pos = end + 1;
      continue;
    }
    StructShape field;
    if (!parseDoubleField(t, pos, field)) return false;
    shape.fields.push_back(std::move(field));
  }
  // Fails on a missing closing brace and on an empty struct such as "{X=}".
  if (pos >= t.size() || shape.fields.empty()) return false;
  ++pos;
  return true;
}

}  // namespace

bool doubleStructShape(std::string_view type, StructShape& shape) {
  shape = {};
  std::size_t pos = 0;
  if (type.empty() || type[0] != '{') return false;
  // The whole string must be one struct of doubles; any trailing text, such as an offset, makes it
  // fail.
  return parseDoubleField(type, pos, shape) && pos == type.size();
}

Signature parseSignature(std::string_view types) {
  Parser p(types);
  Signature sig;
  sig.result = p.next();
  std::vector<EncodedType> all;
  while (!p.done()) all.push_back(p.next());
  // For "v16@0:8" all holds the receiver '@' and selector ':', so the result is 'v' and args is
  // empty.
  if (all.size() < 2 || (all[0].code != '@' && all[0].code != '#') || all[1].code != ':')
    throw EncodingError("type encoding \"" + std::string(types) + "\" lacks the receiver and selector arguments");
  sig.args.assign(all.begin() + 2, all.end());
  return sig;
}

}  // namespace host::bridge
