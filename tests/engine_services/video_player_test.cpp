// The movie overlay and the log line as the engine's scripts use them: each case
// is a Python main script run by engine_main in a child process of its own, on a
// real clip made by ffmpeg and on files that hold no movie.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/engine_root.h"
#include "tests/support/movie_clips.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// What every script starts with: the bridge, the probe, the movie files, and
// waiting for what the player reports (no call of the overlay in between).
const char* kPrelude = R"PY(
import os, sys, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pyobjus import autoclass, ObjcException
VideoPlayer = autoclass("VideoPlayer")
Log = autoclass("Log")
Probe = autoclass("OverlayProbe")
ScriptedOverlay = autoclass("ScriptedOverlay")
CLIP = os.environb[b"RENHOST_CLIP"]
BROKEN = os.environb[b"RENHOST_BROKEN"]
MISSING = os.environb[b"RENHOST_MISSING"]

def eventually(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.005)

def top_view():
    return Probe.containerSubview_(Probe.containerCount() - 1)
)PY";

// One script case. Its title also names the test instance and is what PrintTo prints.
struct Case {
  const char* title;
  const char* body;
  // "" makes the child build a 640x480 key window whose first subview is the container. "none"
  // leaves no key window, and "empty" makes a key window without subviews.
  const char* window = "";             // RENHOST_OVERLAY_WINDOW
  // Only stdout lines that start with "Initialized VP with file " or "refused: " are compared.
  // Count and order must match exactly, so an empty list means no such line may appear.
  std::vector<std::string> out_lines;  // lines the standard output must hold, in order ("{clip}" etc. replaced)
  // Compared as a whole list against the stderr log entries, minus those whose text starts with
  // "AVPlayer: ". An empty list therefore forbids any other entry.
  std::vector<std::string> log_texts;  // texts that must each be one system-log entry
};

// Each element becomes one test instance. The last case keeps every default, so it uses the full
// window and expects no counted output and no log entry.
const Case kCases[] = {
    {"OverlayAttachesOnTopAndShowsTheMovie",
     R"PY(
before = Probe.containerCount()
vp = VideoPlayer.alloc().initWithFile_(CLIP)
assert vp.isPlaying() == 1
assert Probe.containerCount() == before + 1
view = top_view()
assert Probe.inContainer_(view)
assert (Probe.viewWidth_(view), Probe.viewHeight_(view)) == (640.0, 480.0)
assert view.frame() == ((0.0, 0.0), (640.0, 480.0)), view.frame()
assert view.superview().subviews() is not None
assert view.isOpaque() and Probe.isBlack_(view)
assert view.layer().player() == view.player(), "the layer holds the player"
eventually(lambda: Probe.pictureSerial_(view) > 0, "the layer shows the movie's picture")
assert view.player().rate() == 1.0
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"TheMoviesEndStopsAtTheNextPeriodic",
     R"PY(
vp = VideoPlayer.alloc().initWithFile_(CLIP)
view = top_view()
player = view.player()
vp.periodic()
assert vp.isPlaying() == 1
assert Probe.drainMainQueue() == 1
eventually(lambda: player.rate() == 0.0, "the movie ends")
assert vp.isPlaying() == 1 and Probe.inContainer_(view), "only periodic notices the end"
vp.periodic()
assert vp.isPlaying() == 0
assert not Probe.inContainer_(view)
assert Probe.drainMainQueue() == 1, "the stopping call still posts its frame copy"
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"AFailedPlayerStopsAtTheFirstPeriodicAfterItsError",
     R"PY(
for path in (BROKEN, MISSING):
    vp = VideoPlayer.alloc().initWithFile_(path)
    view = top_view()
    player = view.player()
    eventually(lambda: player.error() is not None, "the player reports its failure")
    assert vp.isPlaying() == 1 and Probe.inContainer_(view)
    vp.periodic()
    assert vp.isPlaying() == 0 and not Probe.inContainer_(view), path
)PY",
     "",
     {"Initialized VP with file {broken}", "Initialized VP with file {missing}"}},

    {"PeriodicNeverStopsAPausedOverlay",
     R"PY(
vp = VideoPlayer.alloc().initWithFile_(CLIP)
view = top_view()
player = view.player()
eventually(lambda: Probe.pictureSerial_(view) > 0, "the first picture")
vp.pause()
assert player.rate() == 0.0
Probe.drainMainQueue()
for _ in range(20):
    vp.periodic()
assert vp.isPlaying() == 1 and Probe.inContainer_(view), "a paused player's rate of 0.0 does not stop it"
assert Probe.drainMainQueue() == 0, "and posts nothing"
vp.unpause()
assert player.rate() == 1.0
vp.periodic()
assert vp.isPlaying() == 1 and Probe.inContainer_(view)
assert Probe.drainMainQueue() == 1
eventually(lambda: player.rate() == 0.0, "the movie ends")
vp.periodic()
assert vp.isPlaying() == 0 and not Probe.inContainer_(view), "after unpause the end stops it"
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"PeriodicStopsOnARateOfZeroOrAnErrorAndNeverWhilePausedOrStopped",
     R"PY(
def scripted():
    vp = ScriptedOverlay.alloc().initWithFile_(CLIP)
    view = top_view()
    return vp, view, view.player()

vp, view, player = scripted()
vp.periodic()
assert vp.isPlaying() == 1 and Probe.inContainer_(view), "a playing player without an error keeps it on"
player.setFailed_(True)
vp.periodic()
assert vp.isPlaying() == 0 and not Probe.inContainer_(view), "an error stops it although the rate is 1.0"

vp, view, player = scripted()
player.setRate_(0.0)
vp.periodic()
assert vp.isPlaying() == 0 and not Probe.inContainer_(view), "a rate of 0.0 stops it without an error"

vp, view, player = scripted()
vp.pause()
player.setRate_(0.0)
player.setFailed_(True)
Probe.drainMainQueue()
for _ in range(20):
    vp.periodic()
assert vp.isPlaying() == 1 and Probe.inContainer_(view) and Probe.drainMainQueue() == 0, "a paused overlay stays"
vp.unpause()
vp.periodic()
assert vp.isPlaying() == 0 and not Probe.inContainer_(view), "after unpause the failed player stops it"

vp, view, player = scripted()
vp.stop()
player.setRate_(1.0)
for call in (vp.periodic, vp.pause, vp.periodic, vp.unpause, vp.periodic):
    call()
assert vp.isPlaying() == 0 and not Probe.inContainer_(view), "a stopped overlay stays stopped"
)PY",
     "",
     {"Initialized VP with file {clip}", "Initialized VP with file {clip}", "Initialized VP with file {clip}",
      "Initialized VP with file {clip}"}},

    {"StopDetachesAndLaterCallsChangeNothingVisible",
     R"PY(
vp = VideoPlayer.alloc().initWithFile_(CLIP)
view = top_view()
player = view.player()
count = Probe.containerCount()
vp.stop()
assert vp.isPlaying() == 0
assert Probe.containerCount() == count - 1 and not Probe.inContainer_(view)
assert player.rate() == 0.0
Probe.drainMainQueue()
vp.periodic()
assert Probe.drainMainQueue() == 0, "periodic after stop posts nothing"
vp.pause()
assert vp.isPlaying() == 0
vp.unpause()
assert player.rate() == 1.0, "unpause after stop starts the player again"
assert vp.isPlaying() == 0 and not Probe.inContainer_(view)
vp.periodic()
assert Probe.drainMainQueue() == 0, "nor after unpause"
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"TheFrameCopyRunsAtTheMainQueuesNextTurn",
     R"PY(
vp = VideoPlayer.alloc().initWithFile_(CLIP)
view = top_view()
Probe.drainMainQueue()
Probe.setWindowWidth_height_(800, 500)
assert Probe.viewWidth_(view) == 640.0, "the view follows only through periodic"
vp.periodic()
assert Probe.viewWidth_(view) == 640.0, "not inside periodic"
assert Probe.drainMainQueue() == 1
assert (Probe.viewWidth_(view), Probe.viewHeight_(view)) == (800.0, 500.0)
ref = vp
del vp
import gc; gc.collect()
ref.periodic()
del ref
gc.collect()
assert Probe.drainMainQueue() == 1, "a posted copy keeps the overlay alive until it runs"
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"TwoOverlaysTheLaterAbove",
     R"PY(
first = VideoPlayer.alloc().initWithFile_(CLIP)
a = top_view()
second = VideoPlayer.alloc().initWithFile_(CLIP)
b = top_view()
assert a != b
n = Probe.containerCount()
assert Probe.containerSubview_(n - 2) == a and Probe.containerSubview_(n - 1) == b
first.stop()
assert top_view() == b and not Probe.inContainer_(a)
assert second.isPlaying() == 1
)PY",
     "",
     {"Initialized VP with file {clip}", "Initialized VP with file {clip}"}},

    {"PathBytesReachTheLineUnchanged",
     R"PY(
odd = os.path.dirname(MISSING) + "/100% %s %d caf\u00e9 #?.mp4".encode("utf-8")
vp = VideoPlayer.alloc().initWithFile_(odd)
assert vp.isPlaying() == 1
vp2 = VideoPlayer.alloc().initWithFile_(odd.decode("utf-8"))
)PY",
     "",
     {"Initialized VP with file {dir}/100% %s %d caf\xc3\xa9 #?.mp4",
      "Initialized VP with file {dir}/100% %s %d caf\xc3\xa9 #?.mp4"}},

    {"PathsThatAreNoPathRaiseAndMakeNothing",
     R"PY(
count = Probe.containerCount()
for bad, kind in ((None, ValueError), (b"", ValueError), (b"/tmp/\xff\xfe.mp4", ValueError), (5, TypeError),
                  ("/tmp/\udcff.mp4", UnicodeEncodeError)):
    try:
        VideoPlayer.alloc().initWithFile_(bad)
    except kind as e:
        print("refused:", type(e).__name__)
    else:
        raise AssertionError("accepted %r" % (bad,))
assert Probe.containerCount() == count, "no view was made"
)PY",
     "",
     {"refused: ValueError", "refused: ValueError", "refused: ValueError", "refused: TypeError",
      "refused: UnicodeEncodeError"}},

    {"WithoutKeyWindowTheOverlayStillPlaysAndStops",
     R"PY(
assert Probe.containerCount() == -1
vp = VideoPlayer.alloc().initWithFile_(MISSING)
assert vp.isPlaying() == 1
vp.periodic()
assert Probe.drainMainQueue() == 1
deadline = time.monotonic() + 30
while vp.isPlaying() and time.monotonic() < deadline:
    vp.periodic()
    time.sleep(0.005)
assert vp.isPlaying() == 0, "the failure stops it through periodic"
)PY",
     "none",
     {"Initialized VP with file {missing}"}},

    {"AKeyWindowWithoutSubviewsOffersNoContainer",
     R"PY(
vp = VideoPlayer.alloc().initWithFile_(CLIP)
assert vp.isPlaying() == 1
vp.stop()
assert vp.isPlaying() == 0
)PY",
     "empty",
     {"Initialized VP with file {clip}"}},

    {"LogWritesTheTextUnchanged",
     R"PY(
assert Log.log_(b"100% done %s %d %n {} %@") is None
Log.log_(b"")
Log.log_("text caf\u00e9")
Log.log_(None)
)PY",
     "",
     {},
     {"100% done %s %d %n {} %@", "", "text caf\xc3\xa9", "(null)"}},

    {"InTheEnginesWindowTheFrameCopyRunsAtTheNextEventPump",
     R"PY(
import pygame_sdl2
pygame_sdl2.display.init()
assert Probe.keyWindowIsTheLaunchers()
pygame_sdl2.display.set_mode((400, 300))
assert not Probe.keyWindowIsTheLaunchers(), "the game's window is key"
assert Probe.keyWindowWidth() == 400.0 and Probe.containerCount() == 0
vp = VideoPlayer.alloc().initWithFile_(CLIP)
view = top_view()
assert Probe.inContainer_(view) and Probe.viewWidth_(view) == 400.0
pygame_sdl2.display.set_mode((500, 350))
pygame_sdl2.event.pump()
assert Probe.keyWindowWidth() == 500.0, "the window follows the engine's"
assert Probe.viewWidth_(view) == 400.0
vp.periodic()
assert Probe.viewWidth_(view) == 400.0
pygame_sdl2.event.pump()
assert (Probe.viewWidth_(view), Probe.viewHeight_(view)) == (500.0, 350.0), "copied at the engine's next pump"
assert Probe.drainMainQueue() == 0, "nothing was left waiting"
while vp.isPlaying():
    vp.periodic()
    pygame_sdl2.event.pump()
    time.sleep(0.01)
assert not Probe.inContainer_(view)
)PY",
     "",
     {"Initialized VP with file {clip}"}},

    {"BridgeErrorsRaiseAndNeverCrash", R"PY(
for call, kind, part in ((lambda: autoclass("NoSuchOverlay"), ObjcException, "Unable to find class NoSuchOverlay"),
                         (lambda: VideoPlayer.alloc().rewind(), AttributeError, "rewind"),
                         (lambda: Log.log_(3), TypeError, "bytes, str or None"),
                         (lambda: VideoPlayer.alloc().initWithFile_(CLIP, 1), TypeError, "takes 1 argument")):
    try:
        call()
    except kind as e:
        assert part in str(e), str(e)
    else:
        raise AssertionError(part)
)PY"},
};

// gtest finds this overload by argument-dependent lookup, so a failing parameter is printed by its
// title instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

// All cases share one folder of movie files made once per suite. Each case builds its own engine
// root and runs its own child process.
class Overlay : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // Held through a pointer so the folder lives from the first case to TearDownTestSuite.
    // missing.mp4 is never created there, and the scripts depend on its absence.
    movies_ = new test::TempDir;
    // clip.mp4 is a real movie; broken.mp4 exists but holds no movie.
    test::makeMovieClip(movies_->path(), "clip.mp4");
    test::makeNotAMovie(movies_->path(), "broken.mp4");
  }
  static void TearDownTestSuite() { delete movies_; }

  // Replaces each placeholder with its path in the movie folder. With dir "/t/m", "Initialized VP
  // with file {clip}" becomes "Initialized VP with file /t/m/clip.mp4", and "{dir}/x.mp4" becomes
  // "/t/m/x.mp4".
  static std::string fill(std::string s) {
    const std::string dir = movies_->str();
    for (auto [key, value] : {std::pair<std::string, std::string>{"{clip}", dir + "/clip.mp4"},
                              {"{broken}", dir + "/broken.mp4"},
                              {"{missing}", dir + "/missing.mp4"},
                              {"{dir}", dir}}) {
      // The search restarts from the beginning after each replacement, so every occurrence of the
      // key is replaced.
      for (auto pos = s.find(key); pos != std::string::npos; pos = s.find(key)) s.replace(pos, key.size(), value);
    }
    return s;
  }

  // inline lets the static be defined here. It stays null until SetUpTestSuite runs.
  static inline test::TempDir* movies_ = nullptr;
};

// Splits text at '\n' and keeps only newline-terminated lines. "a\nb\nc" gives {"a", "b"}, and ""
// gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// Writes the case's script as the game's main.py, runs overlay_child on it, then checks the exit
// status, the counted stdout lines and the log entries on stderr.
TEST_P(Overlay, ScriptRunsThroughTheEngine) {
  const Case& c = GetParam();
  test::TempDir tmp;
  // The returned root goes to the child as its argument, and the script is written into it.
  fs::path root = test::makeEngineRoot(tmp / "Documents" / "game");
  // The prelude puts main.py's own folder on sys.path, so pyobjus must sit beside it.
  fs::copy(RENHOST_BRIDGE_PYTHON_DIR "/pyobjus", root / "pyobjus", fs::copy_options::recursive);
  // The final print runs only if no assertion in the prelude or body raised. The check on the last
  // stdout line depends on it.
  test::writeFile(root / "main.py", test::dottedBuiltinFinder() + kPrelude + c.body + "\nprint('script finished')\n");

  test::ChildOptions options;
  // HOME and RENHOST_HOME point into this case's temporary folder, so runs don't share state. The
  // dummy and offscreen SDL drivers let the engine run without sound or a display.
  // RENHOST_OVERLAY_WINDOW picks the child's launcher window.
  options.env = {"HOME=" + (tmp / "home").string(),
                 "RENHOST_HOME=" + (tmp / "renhost").string(),
                 "RENHOST_BUNDLE=" RENHOST_APP_DIR,
                 "RENHOST_OVERLAY_WINDOW=" + std::string(c.window),
                 "RENHOST_CLIP=" + movies_->str() + "/clip.mp4",
                 "RENHOST_BROKEN=" + movies_->str() + "/broken.mp4",
                 "RENHOST_MISSING=" + movies_->str() + "/missing.mp4",
                 "SDL_AUDIODRIVER=dummy",
                 "SDL_VIDEODRIVER=offscreen",
                 "PATH=/usr/bin:/bin"};
  options.cwd = tmp.str();
  // overlay_child passes argc - 1 and argv + 1 to engine_main, so the engine sees the root path as
  // its first argument.
  test::ChildResult r = test::runChild(OVERLAY_CHILD, {OVERLAY_CHILD, root.string()}, options);
  // Stops the case on a crash or a non-zero exit. A failing script ends this way, with describe(r)
  // giving the details.
  ASSERT_TRUE(r.exited && r.status == 0) << test::describe(r);

  std::vector<std::string> out = lines(r.out);
  // Must hold before out.back() is read; a child that printed nothing stops here.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "script finished");
  std::vector<std::string> wanted;
  for (const std::string& l : c.out_lines) wanted.push_back(fill(l));
  std::vector<std::string> got;
  // Lines the script prints for its own checks, and the final "script finished", are left out of
  // the comparison.
  for (const std::string& l : out)
    if (l.starts_with("Initialized VP with file ") || l.starts_with("refused: ")) got.push_back(l);
  EXPECT_EQ(got, wanted) << r.out;

  // A log entry: time, process name, [pid:thread], one space, then the text alone.
  std::vector<std::string> logged;
  // Matches a date, a time with six-digit fractions, the process name overlay_child and
  // [pid:thread], then captures the text after one space. It is static, so the pattern is built
  // only once.
  static const std::regex entry(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} overlay_child\[\d+:\d+\] (.*)$)");
  for (const std::string& l : lines(r.err)) {
    std::smatch m;
    // stderr lines in any other shape are ignored, and so are entries whose text starts with
    // "AVPlayer: ". Only the remaining texts count as the case's log entries.
    if (std::regex_match(l, m, entry) && !m[1].str().starts_with("AVPlayer: ")) logged.push_back(m[1]);
  }
  EXPECT_EQ(logged, c.log_texts) << r.err;
}

// Test names come from the titles, which is why each title must be unique and made only of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Scripts, Overlay, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.title);
                         });

}  // namespace
