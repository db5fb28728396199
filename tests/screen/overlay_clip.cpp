// overlay_clip DIR: the overlay screen test's movie, DIR/clip.mp4: 640x480 at
// 60 pictures a second, solid red for 3 s, then solid blue for 30 s.
#include <cstdio>
#include <exception>

#include "tests/support/movie_clips.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: overlay_clip DIR\n");
    return 2;
  }
  try {
    auto clip = test::makeColourClip(argv[1], "clip.mp4", {{"red", 3}, {"blue", 30}}, 640, 480, 60);
    std::printf("%s\n", clip.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "overlay_clip: %s\n", e.what());
    return 1;
  }
  return 0;
}
