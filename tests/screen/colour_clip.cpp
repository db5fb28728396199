// colour_clip DIR RATE COLOUR:SECONDS...: a 640x480 movie for the screen tests,
// DIR/clip.mp4, at RATE pictures a second, solid in each colour for its
// seconds in turn. Prints the clip's path.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/movie_clips.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: colour_clip DIR RATE COLOUR:SECONDS...\n");
    return 2;
  }
  try {
    std::vector<test::ColourSpan> spans;
    for (int i = 3; i < argc; ++i) {
      const std::string span = argv[i];
      const auto colon = span.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("not COLOUR:SECONDS: " + span);
      spans.push_back({span.substr(0, colon), std::stod(span.substr(colon + 1))});
    }
    auto clip = test::makeColourClip(argv[1], "clip.mp4", spans, 640, 480, std::stoi(argv[2]));
    std::printf("%s\n", clip.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "colour_clip: %s\n", e.what());
    return 1;
  }
  return 0;
}
