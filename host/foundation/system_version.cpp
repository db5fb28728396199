/*
 * Reads the reported system version from the environment, falling back to a fixed default. It then
 * compares that version part by part with a requested one.
 */
#include "host/foundation/system_version.h"

#include <cstdio>
#include <cstdlib>

namespace host {

namespace {
constexpr const char* kDefaultVersion = "17.0";

bool parse(const std::string& text, int& major, int& minor, int& patch) {
  major = minor = patch = 0;
  // sscanf stops at the first part it cannot read and leaves the later parts at 0: "16" gives
  // 16.0.0, and "16.4.x" gives 16.4.0.
  int n = std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch);
  return n >= 1 && major >= 0 && minor >= 0 && patch >= 0;
}
}  // namespace

std::string systemVersion() {
  const char* env = std::getenv("RENHOST_SYSTEM_VERSION");
  int a, b, c;
  // The variable's text is returned exactly as it is; only a readable, non-negative major part is
  // required.
  if (env && parse(env, a, b, c)) return env;
  return kDefaultVersion;
}

bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) {
  int a, b, c;
  parse(systemVersion(), a, b, c);
  // Compared part by part in order: 16.4 against 17.0 is decided by the major part alone.
  if (a != major) return a > major;
  if (b != minor) return b > minor;
  return c >= patch;
}

}  // namespace host
