// killed_first_start GAME_FOLDER COUNT: the first start's preparation of the
// game folder, killed when it is about to make its rename number COUNT+1, as
// a phone ends an app in the middle of its work.
#include <cstdio>
#include <cstdlib>

#include "launcher/file_filter.h"
#include "tests/launcher/file_filter/interposed_calls.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GAME_FOLDER COUNT\n", argv[0]);
    return 2;
  }
  test::killBeforeRename(std::atoi(argv[2]));
  FileFilter::rebaseRenpyFile(host::NSString::make(argv[1]));
  std::fprintf(stderr, "the preparation ended before it was killed\n");
  return 1;
}
