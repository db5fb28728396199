// Export descriptors, module naming and registration.
#include "host/script/module_method.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/script/bridge_module.h"

namespace {

using host::RCTArgumentType;
using T = RCTArgumentType;

// ---- Registration at static-initialisation time --------------------------------

class RegisteredEarly : public host::NSObject {};
// Set inside load, so the test knows load ran.
bool loadRan = false;

// Committing the class is expected to run its load method during static initialisation; load
// registers the class twice.
const bool registeredEarly = host::ClassBuilder::make<RegisteredEarly>("RegisteredEarly")
                                 .classMethod(
                                     "load", "v16@0:8",
                                     +[] {
                                       loadRan = true;
                                       host::RCTRegisterModule(host::lookUpClass("RegisteredEarly"));
                                       // The second registration of the same class is the
                                       // duplicate that must not add a second entry.
                                       host::RCTRegisterModule(host::lookUpClass("RegisteredEarly"));
                                     })
                                 .commit();

// Evaluated after the class above in this file's static initialisation, so before main.
const bool listedBeforeMain = [] {
  // Exactly one entry is required, so both a missing and a duplicated registration fail.
  auto classes = host::RCTGetModuleClasses();
  return std::count(classes.begin(), classes.end(), host::lookUpClass("RegisteredEarly")) == 1;
}();

TEST(ScriptModuleRegistration, LoadRegistersTheClassOnceBeforeMain) {
  EXPECT_TRUE(registeredEarly);
  EXPECT_TRUE(loadRan);
  EXPECT_TRUE(listedBeforeMain) << "the class was not in the module list during static initialisation";
  auto classes = host::RCTGetModuleClasses();
  EXPECT_EQ(std::count(classes.begin(), classes.end(), host::lookUpClass("RegisteredEarly")), 1);
  // Registering a null class is ignored: the list keeps its size.
  host::RCTRegisterModule(nullptr);
  EXPECT_EQ(host::RCTGetModuleClasses().size(), classes.size());
}

// ---- Naming ----------------------------------------------------------------------

template <int N>
class Named : public host::NSObject {};

// moduleName implementations giving a real name, an empty one and null; the last two fall back to
// the class name.
host::NSStringRef customName() { return host::NSString::make("Custom"); }
host::NSStringRef emptyName() { return host::NSString::make(""); }
host::NSStringRef noName() { return nullptr; }

// && stops at the first commit that fails, and the test asserts the whole result; Named<N> gives
// each class its own C++ type.
const bool namedRegistered =
    host::ClassBuilder::make<Named<1>>("RCTPrefixed").commit() &&
    host::ClassBuilder::make<Named<2>>("RKPrefixed").commit() &&
    host::ClassBuilder::make<Named<3>>("RCTRKTwice").commit() &&
    host::ClassBuilder::make<Named<4>>("RenFileReaderLike").commit() &&
    host::ClassBuilder::make<Named<5>>("RCTWithName").classMethod("moduleName", "@16@0:8", &customName).commit() &&
    host::ClassBuilder::make<Named<6>>("RCTEmptyName").classMethod("moduleName", "@16@0:8", &emptyName).commit() &&
    host::ClassBuilder::make<Named<7>>("RKNilName").classMethod("moduleName", "@16@0:8", &noName).commit() &&
    host::ClassBuilder::make<Named<8>>("RCT").commit() && host::ClassBuilder::make<Named<9>>("MyRCTModule").commit();

struct NamingCase {
  const char* className;
  const char* scriptName;
};

class ScriptModuleNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(ScriptModuleNaming, NameOperationElseClassNameWithoutTheFrameworkPrefix) {
  ASSERT_TRUE(namedRegistered);
  host::Class* cls = host::lookUpClass(GetParam().className);
  ASSERT_NE(cls, nullptr);
  // A non-empty moduleName wins; otherwise one leading RCT or RK is dropped, so RCTRKTwice gives
  // RKTwice, while a bare RCT and an RCT not at the start keep the class name.
  EXPECT_EQ(host::RCTBridgeModuleNameForClass(cls), GetParam().scriptName);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptModuleNaming,
                         testing::Values(NamingCase{"RCTPrefixed", "Prefixed"}, NamingCase{"RKPrefixed", "Prefixed"},
                                         NamingCase{"RCTRKTwice", "RKTwice"},
                                         NamingCase{"RenFileReaderLike", "RenFileReaderLike"},
                                         NamingCase{"RCTWithName", "Custom"}, NamingCase{"RCTEmptyName", "EmptyName"},
                                         NamingCase{"RKNilName", "NilName"}, NamingCase{"RCT", "RCT"},
                                         NamingCase{"MyRCTModule", "MyRCTModule"}));

// ---- Export descriptors ----------------------------------------------------------

struct ParseCase {
  // Null or empty means the script name comes from the signature's first selector part.
  const char* jsName;
  const char* objcName;
  bool isSync;
  const char* wantJsName;
  const char* wantSelector;
  std::vector<RCTArgumentType> wantParams;
  bool wantPromise;
};

class ScriptMethodParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(ScriptMethodParsing, NameSelectorAndParameterTypes) {
  const ParseCase& c = GetParam();
  host::RCTModuleMethod m = host::RCTParseMethodInfo({c.jsName, c.objcName, c.isSync});
  EXPECT_EQ(m.jsName, c.wantJsName);
  EXPECT_EQ(m.selector, c.wantSelector);
  EXPECT_EQ(m.params, c.wantParams);
  EXPECT_EQ(m.returnsPromise, c.wantPromise);
  EXPECT_EQ(m.isSync, c.isSync);
  // Resolver and rejecter are supplied by the promise, not by the script, so readFile's four
  // parameters leave a script arity of 2.
  EXPECT_EQ(m.scriptArity(), c.wantParams.size() - (c.wantPromise ? 2 : 0));
}

// Besides readFile, the cases show whitespace around a selector part trimmed, a nonnull qualifier
// ignored, a colon-less signature read as a selector with no parameters, and a resolver-rejecter
// pair alone giving arity 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptMethodParsing,
    testing::Values(ParseCase{"",
                              "readFile:(NSString *)filePath engineVersion:(NSString *)version "
                              "resolver:(RCTPromiseResolveBlock)resolve rejecter:(RCTPromiseRejectBlock)reject",
                              false,
                              "readFile",
                              "readFile:engineVersion:resolver:rejecter:",
                              {T::String, T::String, T::Resolver, T::Rejecter},
                              true},
                    ParseCase{"", "  spaced  :(NSString*)a", false, "spaced", "spaced:", {T::String}, false},
                    ParseCase{"open", "openURL:(nonnull NSString *)url", false, "open", "openURL:", {T::String}, false},
                    ParseCase{nullptr, "reload", false, "reload", "reload", {}, false},
                    ParseCase{"",
                              "sum:(double)a with:(NSInteger)b flag:(BOOL)c",
                              true,
                              "sum",
                              "sum:with:flag:",
                              {T::Double, T::Integer, T::Boolean},
                              false},
                    ParseCase{"",
                              "take:(NSNumber *)n list:(NSArray *)l map:(NSDictionary *)d any:(id)x",
                              false,
                              "take",
                              "take:list:map:any:",
                              {T::Number, T::Array, T::Dictionary, T::Object},
                              false},
                    ParseCase{"",
                              "ping:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject",
                              false,
                              "ping",
                              "ping:reject:",
                              {T::Resolver, T::Rejecter},
                              true}));

struct BadCase {
  const char* objcName;
  bool isSync;
  // A piece the error message must contain.
  const char* why;
};

class ScriptMethodParsingErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ScriptMethodParsingErrors, AreRejectedWithAReason) {
  const BadCase& c = GetParam();
  try {
    host::RCTParseMethodInfo({"", c.objcName, c.isSync});
    // Reaching this line means the signature was accepted; an exception other than
    // RCTMethodInfoError escapes and fails the test as well.
    ADD_FAILURE() << "accepted: " << (c.objcName ? c.objcName : "(null)");
  } catch (const host::RCTMethodInfoError& e) {
    EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
  }
}

// The promise blocks are accepted only as the last two parameters, resolver then rejecter, both
// present, and only on asynchronous methods; the other cases are malformed or unsupported
// signatures.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptMethodParsingErrors,
    testing::Values(BadCase{nullptr, false, "no signature"}, BadCase{"", false, "empty"},
                    BadCase{"   ", false, "empty"}, BadCase{"read:filePath", false, "missing parameter type"},
                    BadCase{"read:(NSString *filePath", false, "unclosed"},
                    BadCase{"read:(NSString *)", false, "missing parameter name"},
                    BadCase{"read:(NSString *)a then", false, "missing \":\""},
                    BadCase{"read:(struct Foo)a", false, "not supported"},
                    BadCase{"read:(RCTPromiseResolveBlock)r path:(NSString *)p", false, "last two"},
                    BadCase{"read:(RCTPromiseRejectBlock)r resolve:(RCTPromiseResolveBlock)s", false, "last two"},
                    BadCase{"read:(RCTPromiseResolveBlock)r", false, "last two"},
                    BadCase{"read:(RCTPromiseResolveBlock)r reject:(RCTPromiseRejectBlock)j", true, "synchronous"}));

}  // namespace
