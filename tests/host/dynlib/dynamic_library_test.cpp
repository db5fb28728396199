/*
 * Checks host::DynamicLibrary, which opens a shared library by soname, fills function pointers
 * through resolve and keeps the first failure. isComplete and usableBy report whether the library
 * opened and every resolve succeeded. When it did not, usableBy also writes a line to standard
 * error naming the caller, the soname and the failure. The free usableBy checks several libraries
 * at once.
 */
#include "host/dynlib/dynamic_library.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

struct Case {
  const char* name;
  const char* soname;
  const char* function;
  bool open;
  bool complete;
  const char* failure;  // what the failure and its log line name
};

class DynamicLibraryTest : public testing::TestWithParam<Case> {};

TEST_P(DynamicLibraryTest, ResolvesOrSaysWhyNot) {
  const Case& c = GetParam();
  host::DynamicLibrary lib(c.soname);
  double (*function)(double) = nullptr;
  // resolve writes through the reference; when it fails, the pointer stays nullptr.
  lib.resolve(function, c.function);

  EXPECT_EQ(lib.isOpen(), c.open);
  EXPECT_EQ(lib.isComplete(), c.complete);
  // Standard error is captured so the test can check usableBy's log line, and check that a
  // complete library logs nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(lib.usableBy("tester"), c.complete);
  std::string log = testing::internal::GetCapturedStderr();
  if (c.complete) {
    ASSERT_NE(function, nullptr);
    // cos(0.0) is exactly 1.0, so an exact comparison works.
    EXPECT_EQ(function(0.0), 1.0);
    EXPECT_TRUE(lib.failure().empty());
    EXPECT_EQ(log, "");
  } else {
    EXPECT_EQ(function, nullptr);
    EXPECT_NE(lib.failure().find(c.failure), std::string::npos) << lib.failure();
    // The log line has the form tester: cannot use soname: failure, and it carries the whole
    // failure text.
    EXPECT_NE(log.find(std::string("tester: cannot use ") + c.soname + ": " + lib.failure()), std::string::npos) << log;
  }
}

// A missing function leaves the library open but incomplete. A missing library is neither open nor
// complete, and its failure names the soname.
INSTANTIATE_TEST_SUITE_P(Libraries, DynamicLibraryTest,
                         testing::Values(Case{"Present", "libm.so.6", "cos", true, true, ""},
                                         Case{"FunctionMissing", "libm.so.6", "renhost_no_such_function", true, false,
                                              "renhost_no_such_function"},
                                         Case{"LibraryMissing", "librenhost-absent.so.0", "cos", false, false,
                                              "librenhost-absent.so.0"}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The first missing function is the one reported; later finds do not clear it.
TEST(DynamicLibrary, KeepsTheFirstFailure) {
  host::DynamicLibrary lib("libm.so.6");
  double (*function)(double) = nullptr;
  lib.resolve(function, "renhost_first_missing");
  lib.resolve(function, "renhost_second_missing");
  // Resolving sin still sets the pointer, although the library stays incomplete.
  lib.resolve(function, "sin");
  EXPECT_NE(function, nullptr);
  EXPECT_FALSE(lib.isComplete());
  EXPECT_NE(lib.failure().find("renhost_first_missing"), std::string::npos) << lib.failure();
}

// A feature needing several libraries is there only with all of them, and the
// log names every one missing.
TEST(DynamicLibrary, SeveralAreUsableOnlyTogether) {
  host::DynamicLibrary there("libm.so.6"), absent("librenhost-absent.so.0"), alsoAbsent("librenhost-absent.so.1");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host::usableBy("tester", there, absent, alsoAbsent));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot use librenhost-absent.so.0"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot use librenhost-absent.so.1"), std::string::npos) << log;
  // A library that is present gets no log line, even when it is checked together with missing
  // ones.
  EXPECT_EQ(log.find("cannot use libm"), std::string::npos) << log;
  EXPECT_TRUE(host::usableBy("tester", there));
}

// A library the process has already is the same one, not a second copy.
TEST(DynamicLibrary, TakesTheLoadedLibrary) {
  host::DynamicLibrary lib("libm.so.6");
  double (*function)(double) = nullptr;
  lib.resolve(function, "cos");
  // The resolved pointer must equal the address of cos linked into the test, which shows that the
  // libm already in the process was used.
  double (*linked)(double) = &::cos;
  EXPECT_EQ(function, linked);
}

}  // namespace
