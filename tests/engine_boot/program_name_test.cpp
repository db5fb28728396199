// Splitting argv[0] into the base directory and the script name; run under
// AddressSanitizer on exact-length heap strings so that any read outside the
// string is reported. What the interpreter makes of the split (its program name
// and the script it opens) is in engine_boot_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine_boot/engine_boot.h"
#include "tests/support/child_process.h"

namespace {

struct Split {
  const char* name;
  const char* argv0;
  const char* dir;
};

// What the steps show of one argv[0]: the base directory and paths joined to
// it, one per line. Each split runs in a process of its own, as the boot runs
// once per process: the boot frees nothing it hands out, and a single boot's
// strings stay reachable from its own state, so the leak checker still reports
// any real leak (the child then exits with its error code).
test::ForkResult splitInChild(const char* given) {
  return test::runInFork([given] {
    std::size_t size = std::strlen(given) + 1;
    char* argv0 = static_cast<char*>(std::malloc(size));
    std::memcpy(argv0, given, size);
    engine_set_program_name(argv0);
    std::memset(argv0, '#', size - 1);  // the boot keeps copies, not the caller's string
    std::free(argv0);
    engine_find_main_script();  // reads the script name, finds nothing here
    std::string out;
    for (auto [middle, tail] :
         {std::pair<const char*, const char*>{nullptr, nullptr}, {"/base/", "main.py"}, {"/base", nullptr}}) {
      char* joined = engine_join_base_path(middle, tail);
      out += joined;
      out += '\n';
      std::free(joined);
    }
    return out;
  });
}

class ProgramName : public testing::TestWithParam<Split> {};

TEST_P(ProgramName, SplitsAtTheLastSeparatorAfterTheFirstByte) {
  const Split& c = GetParam();
  test::ForkResult j = splitInChild(c.argv0);
  EXPECT_EQ(j.status, 0) << "the child failed, or leaked";
  const std::string dir = c.dir;
  EXPECT_EQ(j.out, dir + "\n" + dir + "/base/main.py\n" + dir + "/base\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramName,
                         testing::Values(Split{"EngineRoot", "/home/u/Documents/game/base", "/home/u/Documents/game"},
                                         Split{"NoSeparator", "base", "."}, Split{"OnlyALeadingSlash", "/base", "."},
                                         Split{"OnlyALeadingBackslash", "\\base", "."},
                                         Split{"TrailingSeparator", "/games/q/", "/games/q"},
                                         Split{"TrailingBackslash", "games\\", "games"}, Split{"Empty", "", "."},
                                         Split{"SingleSlash", "/", "."}, Split{"TwoSlashes", "//", "/"},
                                         Split{"Backslashes", "C:\\games\\q\\base", "C:\\games\\q"},
                                         Split{"SlashNearerTheEnd", "/a\\b/c", "/a\\b"},
                                         Split{"BackslashNearerTheEnd", "/a/b\\c", "/a/b"},
                                         Split{"RelativeRoot", "game/base", "game"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
