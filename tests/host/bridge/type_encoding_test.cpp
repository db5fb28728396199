/*
 * Checks that parseSignature splits an Objective-C method type encoding into its result and the
 * arguments after the receiver and selector, each with its text and type code, and that malformed
 * encodings throw EncodingError. It also checks doubleStructShape, which accepts only struct
 * encodings built entirely from doubles and reports their fields and their count of doubles.
 */
#include "host/bridge/type_encoding.h"

#include <gtest/gtest.h>

namespace {

using host::bridge::parseSignature;

struct Case {
  const char* types;
  const char* result;
  std::vector<std::string> args;
};

class ParseSignature : public testing::TestWithParam<Case> {};

TEST_P(ParseSignature, SplitsResultAndOwnArguments) {
  const Case& c = GetParam();
  auto sig = parseSignature(c.types);
  EXPECT_EQ(sig.result.text, c.result);
  // The type code is the first character, or the second one when the text starts with the const
  // qualifier r.
  EXPECT_EQ(sig.result.code, c.result[0] == 'r' ? c.result[1] : c.result[0]);
  std::vector<std::string> args;
  for (auto& a : sig.args) args.push_back(a.text);
  EXPECT_EQ(args, c.args);
}

// In @24@0:8*16 the result is @, and @0 and :8 are the receiver and selector, which are left out,
// so one argument * remains. Offsets and qualifiers such as r and V are dropped from the texts,
// while nested structs, quoted class names, arrays and @? stay whole.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ParseSignature,
    testing::Values(Case{"@24@0:8*16", "@", {"*"}}, Case{"v16@0:8", "v", {}}, Case{"i16@0:8", "i", {}},
                    Case{"#16@0:8", "#", {}}, Case{"v24@0:8@16", "v", {"@"}}, Case{"v24@0:8*16", "v", {"*"}},
                    Case{"q32@0:8q16^v24", "q", {"q", "^v"}},
                    Case{"v40@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16", "v", {"{CGRect={CGPoint=dd}{CGSize=dd}}"}},
                    Case{"@32@0:8@\"NSString\"16r*24", "@", {"@\"NSString\"", "*"}},
                    Case{"B28@0:8[4i]16", "B", {"[4i]"}}, Case{"v24@0:8@?16", "v", {"@?"}}, Case{"Vv16@0:8", "v", {}}));

TEST(ParseSignatureErrors, MalformedEncodingsAreRejected) {
  for (const char* bad : {"", "@", "@24", "v16@0", "v16:0@8", "v16@0:8{CGPoint=dd", "v16@0:8!", "v16@0:8@\"Name"})
    EXPECT_THROW(parseSignature(bad), host::bridge::EncodingError) << bad;
}

TEST(DoubleStructShape, OnlyStructsMadeOfDoubles) {
  host::bridge::StructShape shape;
  // CGRect counts as two fields, CGPoint and CGSize, but as four doubles in all.
  ASSERT_TRUE(host::bridge::doubleStructShape("{CGRect={CGPoint=dd}{CGSize=dd}}", shape));
  EXPECT_EQ(shape.fields.size(), 2u);
  EXPECT_EQ(shape.doubles(), 4u);
  ASSERT_TRUE(host::bridge::doubleStructShape("{P=\"x\"d\"y\"d}", shape));
  EXPECT_EQ(shape.doubles(), 2u);
  // The same shape object is reused; a refusal must return false whatever it holds from earlier
  // calls.
  for (const char* other : {"{Pair=ii}", "{CGPoint=df}", "{Opaque}", "{Empty=}", "d", "{CGPoint=dd", "@"})
    EXPECT_FALSE(host::bridge::doubleStructShape(other, shape)) << other;
}

}  // namespace
