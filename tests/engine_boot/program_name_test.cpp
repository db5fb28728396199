// Splitting argv[0] into the base directory and the script name; run under
// AddressSanitizer on exact-length heap strings so that any read outside the
// string is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine_boot/engine_boot.h"

namespace {

struct Split {
  const char* name;
  const char* argv0;
  const char* dir;
  const char* script;
};

// The boot frees nothing it hands out; keeping what each call made reachable
// lets the leak checker tell real leaks from the boot's deliberate ones.
std::vector<const void*> handedOut;

class ProgramName : public testing::TestWithParam<Split> {};

TEST_P(ProgramName, SplitsAtTheLastSeparatorAfterTheFirstByte) {
  const Split& c = GetParam();
  std::size_t size = std::strlen(c.argv0) + 1;
  char* argv0 = static_cast<char*>(std::malloc(size));
  std::memcpy(argv0, c.argv0, size);

  engine_set_program_name(argv0);
  handedOut.insert(handedOut.end(), {engine_boot::base_dir(), engine_boot::script_path(),
                                     engine_boot::config().program_name});
  std::memset(argv0, '#', size - 1);  // the boot keeps copies, not the caller's string
  std::free(argv0);

  EXPECT_STREQ(engine_boot::base_dir(), c.dir);
  EXPECT_STREQ(engine_boot::script_path(), c.script);
  ASSERT_NE(engine_boot::config().program_name, nullptr);
  std::wstring wide(c.argv0, c.argv0 + std::strlen(c.argv0));
  EXPECT_EQ(std::wstring(engine_boot::config().program_name), wide);

  char* joined = engine_join_base_path("/base/", "main.py");
  EXPECT_EQ(std::string(joined), std::string(c.dir) + "/base/main.py");
  std::free(joined);
  joined = engine_join_base_path(nullptr, nullptr);
  EXPECT_STREQ(joined, c.dir);
  std::free(joined);
  joined = engine_join_base_path("/base", nullptr);
  EXPECT_EQ(std::string(joined), std::string(c.dir) + "/base");
  std::free(joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramName,
    testing::Values(Split{"EngineRoot", "/home/u/Documents/game/base", "/home/u/Documents/game", "base.py"},
                    Split{"NoSeparator", "base", ".", "base.py"},
                    Split{"OnlyALeadingSlash", "/base", ".", "/base.py"},
                    Split{"OnlyALeadingBackslash", "\\base", ".", "\\base.py"},
                    Split{"TrailingSeparator", "/games/q/", "/games/q", ".py"},
                    Split{"TrailingBackslash", "games\\", "games", ".py"},
                    Split{"Empty", "", ".", ".py"},
                    Split{"SingleSlash", "/", ".", "/.py"},
                    Split{"TwoSlashes", "//", "/", ".py"},
                    Split{"Backslashes", "C:\\games\\q\\base", "C:\\games\\q", "base.py"},
                    Split{"SlashNearerTheEnd", "/a\\b/c", "/a\\b", "c.py"},
                    Split{"BackslashNearerTheEnd", "/a/b\\c", "/a/b", "c.py"},
                    Split{"RelativeRoot", "game/base", "game", "base.py"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
