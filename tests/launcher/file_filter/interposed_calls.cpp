/*
 * Defines rename and flock over the C library's versions, reached through dlsym(RTLD_NEXT).
 * File-level variables set by the test functions make either call fail with a chosen errno, or
 * make rename SIGKILL the process once a set count of successful renames is reached.
 */
#include "tests/launcher/file_filter/interposed_calls.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// -1 never equals made, which starts at 0 and only grows, so no kill happens until a count is set.
int kill_at = -1;
int made = 0;
std::string failing_prefix;
int failing_error = 0;
int flock_error = 0;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace test {

void killBeforeRename(int count) {
  kill_at = count;
  made = 0;
}

int renamesMade() { return made; }

void failRenamesInto(const std::string& prefix, int error) {
  failing_prefix = prefix;
  failing_error = error;
}

void failFlockWith(int error) { flock_error = error; }

}  // namespace test

extern "C" int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  // The check runs before the forwarded call, so with count 2 exactly two renames have taken
  // effect when the process dies.
  if (made == kill_at) ::kill(::getpid(), SIGKILL);
  if (!failing_prefix.empty() && std::string(to).starts_with(failing_prefix)) {
    errno = failing_error;
    return -1;
  }
  int rc = next(from, to);
  if (rc == 0) ++made;
  return rc;
}

extern "C" int flock(int fd, int operation) {
  static auto next = real<int (*)(int, int)>("flock");
  if (flock_error != 0) {
    errno = flock_error;
    return -1;
  }
  return next(fd, operation);
}
