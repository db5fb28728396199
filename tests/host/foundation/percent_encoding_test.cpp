// Percent-encoding as the bundle's file URLs, the folder server's links and
// request paths (malformed escapes rejected: the server answers them with an
// error), and the script bridge's file URLs (a "%" that starts no escape is
// itself, so a path written into a URL unescaped still loads) use it.
#include "host/foundation/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using host::MalformedEscape;

// bytes is the input, keep the characters left as they are besides ASCII letters and digits, and
// encoded the expected output.
struct EncodeCase {
  const char* name;
  std::string bytes;
  std::string_view keep;
  std::string encoded;
};

class PercentEncode : public ::testing::TestWithParam<EncodeCase> {};

// Every byte outside the kept set becomes '%' and two uppercase hex digits, as the expected
// strings show.
TEST_P(PercentEncode, KeepsLettersDigitsAndTheGivenCharactersOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(host::percentEncode(c.bytes, c.keep), c.encoded);
}

// With the unreserved set, slash and space are escaped; the URL-path set keeps sub-delimiters,
// colon and at but escapes '%', '?' and '#'; bytes of 0x80 and above are never taken for letters;
// NUL is escaped too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentEncode,
    ::testing::Values(EncodeCase{"UnreservedEscapesSlashSpaceAndUtf8", "a b/\xC3\xA9~-._", host::kUnreservedCharacters,
                                 "a%20b%2F%C3%A9~-._"},
                      EncodeCase{"PathKeepsSubDelimitersColonAndAt", "/a b/c:d@e!$&'()*+,;=", host::kURLPathCharacters,
                                 "/a%20b/c:d@e!$&'()*+,;="},
                      EncodeCase{"PathEscapesPercentQueryAndFragment", "/x%?#", host::kURLPathCharacters,
                                 "/x%25%3F%23"},
                      EncodeCase{"HighBytesAreNeverLetters", "\xFF\x80", host::kURLPathCharacters, "%FF%80"},
                      EncodeCase{"NulEscaped", std::string("a\0b", 3), host::kUnreservedCharacters, "a%00b"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// rejecting is the Reject result, nullopt as soon as a malformed escape is met; keeping is the
// Keep result, where a '%' that starts no valid escape stays a literal '%'.
struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> rejecting;  // MalformedEscape::Reject
  std::string keeping;                   // MalformedEscape::Keep
};

class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, MalformedEscapesRejectedOrKept) {
  const auto& c = GetParam();
  EXPECT_EQ(host::percentDecode(c.text, MalformedEscape::Reject), c.rejecting);
  EXPECT_EQ(host::percentDecode(c.text, MalformedEscape::Keep), c.keeping);
}

// Hex digits decode in either case. In "%%41" the first '%' cannot start an escape, so Keep leaves
// it and decodes the following "%41" to A, while Reject fails. A decoded %00 puts a NUL byte
// inside the string.
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecode,
                         ::testing::Values(DecodeCase{"BothCases", "%41%2f%2F", "A//", "A//"},
                                           DecodeCase{"Plain", "/a b", "/a b", "/a b"},
                                           DecodeCase{"TrailingPercent", "100%", std::nullopt, "100%"},
                                           DecodeCase{"OneDigit", "%4", std::nullopt, "%4"},
                                           DecodeCase{"NotHex", "%zz1", std::nullopt, "%zz1"},
                                           DecodeCase{"SecondNotHex", "%4g", std::nullopt, "%4g"},
                                           DecodeCase{"KeptPercentThenEscape", "%%41", std::nullopt, "%A"},
                                           DecodeCase{"Nul", "a%00", std::string("a\0", 2), std::string("a\0", 2)}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FileURL, PathEscapedForAURL) {
  EXPECT_EQ(host::fileURLWithPath("/tmp/a b%/\xC3\xA9.txt"), "file:///tmp/a%20b%25/%C3%A9.txt");
  EXPECT_EQ(host::fileURLWithPath("/"), "file:///");
}

}  // namespace
