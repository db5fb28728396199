/*
 * Turns an exported method's descriptor into the form the framework calls: the selector, the
 * argument kind of each parameter, whether it returns a Promise, and its script-side name.
 * RCTParseMethodInfo walks the signature text one keyword at a time, normalises each parenthesised
 * type with normalisedType and maps it through argumentType. Text it cannot read raises
 * RCTMethodInfoError, and the message carries the whole signature.
 */
#include "host/script/module_method.h"

#include <cctype>
#include <map>

namespace host {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching the ctype functions as negative
// values, which they do not accept.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// "NSString *", "nonnull NSString*", "const NSInteger" -> "NSString*", "NSInteger":
// nullability and const say nothing about how a value is passed.
std::string normalisedType(std::string_view text) {
  // Words that change neither the type nor how the value is passed; they are dropped wherever they
  // appear.
  static const char* const ignored[] = {"nonnull",    "nullable", "_Nonnull", "_Nullable", "__nonnull",
                                        "__nullable", "const",    "__strong", "__weak",    "__unsafe_unretained"};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isIdent(text[i])) {
      std::size_t j = i;
      while (j < text.size() && isIdent(text[j])) ++j;
      std::string_view word = text.substr(i, j - i);
      bool skip = false;
      for (const char* w : ignored) skip = skip || word == w;
      if (!skip) {
        // A space is kept only between two words, so "unsigned   int" becomes "unsigned int" and
        // "NSString *" becomes "NSString*", the spellings used as keys of the argumentType table.
        if (!out.empty() && isIdent(out.back())) out += ' ';
        out += word;
      }
      i = j;
    } else {
      // Punctuation such as "*" is kept and whitespace is dropped.
      if (!isSpace(text[i])) out += text[i];
      ++i;
    }
  }
  return out;
}

RCTArgumentType argumentType(const std::string& type, const std::string& signature) {
  // Keys are normalised spellings; any type not listed, other pointer types included, is refused.
  static const std::map<std::string, RCTArgumentType, std::less<>> types = {
      {"NSString*", RCTArgumentType::String},
      {"NSNumber*", RCTArgumentType::Number},
      {"NSArray*", RCTArgumentType::Array},
      {"NSDictionary*", RCTArgumentType::Dictionary},
      {"id", RCTArgumentType::Object},
      {"double", RCTArgumentType::Double},
      {"float", RCTArgumentType::Double},
      {"CGFloat", RCTArgumentType::Double},
      {"NSInteger", RCTArgumentType::Integer},
      {"NSUInteger", RCTArgumentType::Integer},
      {"int", RCTArgumentType::Integer},
      {"unsigned", RCTArgumentType::Integer},
      {"unsigned int", RCTArgumentType::Integer},
      {"long", RCTArgumentType::Integer},
      {"long long", RCTArgumentType::Integer},
      {"unsigned long", RCTArgumentType::Integer},
      {"int64_t", RCTArgumentType::Integer},
      {"BOOL", RCTArgumentType::Boolean},
      {"bool", RCTArgumentType::Boolean},
      {"RCTPromiseResolveBlock", RCTArgumentType::Resolver},
      {"RCTPromiseRejectBlock", RCTArgumentType::Rejecter},
  };
  auto it = types.find(type);
  if (it == types.end())
    throw RCTMethodInfoError("parameter type \"" + type + "\" is not supported in \"" + signature + "\"");
  return it->second;
}

}  // namespace

RCTModuleMethod RCTParseMethodInfo(const RCTMethodInfo& info) {
  if (!info.objcName) throw RCTMethodInfoError("the descriptor has no signature text");
  const std::string signature = info.objcName;
  std::string_view s = signature;
  RCTModuleMethod method;
  method.isSync = info.isSync;

  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  skipSpace();
  bool first = true;
  // Each round reads one "keyword:(type)name" piece. "readFile:(NSString *)path
  // engineVersion:(NSString *)v" takes two rounds and gives the selector "readFile:engineVersion:"
  // with two params.
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && isIdent(s[i])) ++i;
    std::string keyword(s.substr(start, i - start));
    skipSpace();
    // Text that ends right after a word is accepted only as the whole signature, a method with no
    // parameters; a stray word after parameters is an error.
    if (i == s.size()) {
      // A selector without parameters: "reload".
      if (!first || keyword.empty())
        throw RCTMethodInfoError("missing \":\" after \"" + keyword + "\" in \"" + signature + "\"");
      method.selector = keyword;
      break;
    }
    if (s[i] != ':') throw RCTMethodInfoError("unexpected \"" + std::string(1, s[i]) + "\" in \"" + signature + "\"");
    // Later keywords may be empty, as in "setA:(int)a :(int)b", which gives the selector "setA::";
    // only the first keyword must have a name.
    if (keyword.empty() && first) throw RCTMethodInfoError("the signature \"" + signature + "\" has no name");
    ++i;
    skipSpace();
    if (i == s.size() || s[i] != '(')
      throw RCTMethodInfoError("missing parameter type after \"" + keyword + ":\" in \"" + signature + "\"");
    std::size_t close = s.find(')', i);
    if (close == std::string_view::npos) throw RCTMethodInfoError("unclosed \"(\" in \"" + signature + "\"");
    // The text between the parentheses is normalised and mapped. The parameter name is read below
    // for the syntax check only and is not stored.
    method.params.push_back(argumentType(normalisedType(s.substr(i + 1, close - i - 1)), signature));
    i = close + 1;
    skipSpace();
    std::size_t nameStart = i;
    while (i < s.size() && isIdent(s[i])) ++i;
    if (i == nameStart)
      throw RCTMethodInfoError("missing parameter name after \"" + keyword + ":\" in \"" + signature + "\"");
    skipSpace();
    method.selector += keyword + ":";
    first = false;
  }
  // An empty or all-space signature never enters the loop, so it ends here.
  if (method.selector.empty()) throw RCTMethodInfoError("the signature text is empty");

  const auto& p = method.params;
  const std::size_t n = p.size();
  // The Promise form needs at least two parameters ending in resolver then rejecter. Example:
  // (String, Resolver, Rejecter) sets returnsPromise and leaves the script one argument.
  method.returnsPromise = n >= 2 && p[n - 2] == RCTArgumentType::Resolver && p[n - 1] == RCTArgumentType::Rejecter;
  for (std::size_t k = 0; k < n; ++k) {
    bool block = p[k] == RCTArgumentType::Resolver || p[k] == RCTArgumentType::Rejecter;
    // A resolver or rejecter anywhere else is refused, whether reversed, alone or earlier in the
    // list, because only the final pair is supplied by the framework.
    if (block && !(method.returnsPromise && k >= n - 2))
      throw RCTMethodInfoError("the promise resolver and rejecter must be the last two parameters, in this order: \"" +
                               signature + "\"");
  }
  // A sync call hands its result straight to the waiting script, so it cannot also settle a
  // Promise.
  if (method.returnsPromise && method.isSync)
    throw RCTMethodInfoError("a synchronous method cannot return a promise: \"" + signature + "\"");

  std::string jsName = info.jsName ? trim(info.jsName) : std::string();
  // The default name is the text before the first ":", trimmed, e.g. "readFile". With no ":", find
  // returns npos and substr takes the whole text, so "reload" names itself.
  if (jsName.empty()) jsName = trim(std::string_view(signature).substr(0, signature.find(':')));
  method.jsName = jsName;
  return method;
}

}  // namespace host
