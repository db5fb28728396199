#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

// A short H.264 movie made with ffmpeg's test source: 320x240, 25 frames a
// second, `seconds` long, no sound. Throws when ffmpeg fails.
std::filesystem::path makeMovieClip(const std::filesystem::path& dir, const std::string& name = "clip.mp4",
                                    double seconds = 1.0);

// A movie of solid colours, one after the other (ffmpeg colour names or
// "#rrggbb"), each shown for its seconds: H.264, no sound.
struct ColourSpan {
  std::string colour;
  double seconds;
};
std::filesystem::path makeColourClip(const std::filesystem::path& dir, const std::string& name,
                                     const std::vector<ColourSpan>& spans, int width, int height, int rate);

// The clip's first picture as ffmpeg decodes it: 8-bit RGBA rows, no padding.
std::string movieFirstFrameRGBA(const std::filesystem::path& movie);

// How far two RGBA pictures of one size lie apart: the mean absolute difference
// of their colour components (0 = equal, 255 = opposite).
double meanDifference(const std::string& a, const std::uint8_t* b, std::size_t size);

// A file with a movie's name that holds no movie.
std::filesystem::path makeNotAMovie(const std::filesystem::path& dir, const std::string& name = "broken.mp4");

}  // namespace test
