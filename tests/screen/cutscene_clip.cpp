// cutscene_clip DIR: the cutscene screen test's movie, DIR/clip.mp4: 640x480
// at 30 pictures a second, solid red for 6 s, then solid blue for 3 s.
#include <cstdio>
#include <exception>

#include "tests/support/movie_clips.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cutscene_clip DIR\n");
    return 2;
  }
  try {
    auto clip = test::makeColourClip(argv[1], "clip.mp4", {{"red", 6}, {"blue", 3}}, 640, 480, 30);
    std::printf("%s\n", clip.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cutscene_clip: %s\n", e.what());
    return 1;
  }
  return 0;
}
