/*
 * Makes movie files for tests by running ffmpeg as a child process, reads a clip's first frame
 * back as raw RGBA, and compares two RGBA pictures. Each maker creates the target folder and
 * returns the path it wrote.
 */
#include "tests/support/movie_clips.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

namespace {

// Runs ffmpeg with the arguments; its standard output goes to `out` when given.
void runFfmpeg(std::vector<std::string> args, const std::filesystem::path& out = {}) {
  // -nostdin keeps ffmpeg off the terminal, and -y lets it overwrite an existing file.
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed for ffmpeg");
  if (pid == 0) {
    execvp("ffmpeg", argv.data());
    // Exit code 127 marks an exec that failed, which the parent treats as any other failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A zero exit is not enough: a requested output file must also exist.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (!out.empty() && !std::filesystem::exists(out)))
    throw std::runtime_error("ffmpeg failed making " + out.string());
}

}  // namespace

std::filesystem::path makeMovieClip(const std::filesystem::path& dir, const std::string& name, double seconds) {
  std::filesystem::create_directories(dir);
  std::filesystem::path out = dir / name;
  // std::to_string(1.0) gives "1.000000", which ffmpeg takes as one second.
  std::string source = "testsrc=duration=" + std::to_string(seconds) + ":size=320x240:rate=25";
  runFfmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", out.string()}, out);
  return out;
}

std::filesystem::path makeColourClip(const std::filesystem::path& dir, const std::string& name,
                                     const std::vector<ColourSpan>& spans, int width, int height, int rate) {
  std::filesystem::create_directories(dir);
  std::filesystem::path out = dir / name;
  std::string graph, inputs;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Two spans, red for 1 and blue for 0.5 at 320x240 and 25 a second, build
    // "color=c=red:s=320x240:r=25:d=1.000000[s0];color=c=blue:...[s1];[s0][s1]concat=n=2:v=1:a=0".
    graph += "color=c=" + spans[i].colour + ":s=" + std::to_string(width) + "x" + std::to_string(height) +
             ":r=" + std::to_string(rate) + ":d=" + std::to_string(spans[i].seconds) + "[s" + std::to_string(i) + "];";
    inputs += "[s" + std::to_string(i) + "]";
  }
  graph += inputs + "concat=n=" + std::to_string(spans.size()) + ":v=1:a=0";
  runFfmpeg({"-filter_complex", graph, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", out.string()}, out);
  return out;
}

std::string movieFirstFrameRGBA(const std::filesystem::path& movie) {
  // The raw frame lives in a temporary folder that is removed once its bytes are read.
  TempDir dir;
  std::filesystem::path raw = dir / "frame.rgba";
  runFfmpeg({"-i", movie.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()}, raw);
  return readFile(raw);
}

double meanDifference(const std::string& a, const std::uint8_t* b, std::size_t size) {
  // A size mismatch or an empty picture counts as the greatest distance.
  if (a.size() != size || size == 0) return 255.0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Every fourth byte is alpha and is left out of the mean. For eight bytes where one pixel
    // differs by 30 in R, G and B, the sum is 90 over 6 components, giving 15.
    if (i % 4 == 3) continue;  // alpha
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<int>(b[i]));
    ++n;
  }
  return sum / n;
}

std::filesystem::path makeNotAMovie(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path out = dir / name;
  std::string text;
  // Two hundred copies of the same line make a file large enough to be probed as a movie.
  for (int i = 0; i < 200; ++i) text += "this is plain text, not a movie\n";
  writeFile(out, text);
  return out;
}

}  // namespace test
