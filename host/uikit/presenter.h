// The presenter: draws the application's windows on the display with SDL2 and
// feeds mouse and keyboard input to the event router.
//
// It draws inside the main run loop's turns (an observer that runs before the
// loop waits), and only when the model looks different from the last frame
// (and, while a window fades out, once per 1/60 s).
// SDL's events wake the loop: a watcher thread waits on the display
// connection and wakes the loop when input arrives, so an idle launcher does
// no work. A headless process (no $DISPLAY, or RENHOST_HEADLESS=1) gets no
// presenter at all and never touches SDL's video.
//
// The hand-over: once another SDL window of the process (the engine's) has
// been shown, the presenter stops for good: it destroys its window, renderer
// and font and gives back the video subsystem it took; the engine keeps its own.
#pragma once

#include <cstdint>
#include <memory>

#include "host/uikit/window.h"

namespace host {

class UIPresenter {
 public:
  // Starts the presenter once, when the process has a display; null otherwise
  // (also when SDL cannot open the display, which is logged).
  static UIPresenter* startIfDisplayed();
  // The running presenter, or null (headless, or after the hand-over).
  static UIPresenter* shared();
  // Whether this process would get a presenter: host::displayWanted().
  static bool displayWanted();

  // Keeps showing a window that has just been hidden, fading it out over the
  // given time (the launch screen's fade). Does nothing without a presenter.
  static void fadeOutWindow(const UIWindowRef& window, double seconds);

  // Stops drawing for good and lets SDL's video go. Main thread.
  void handOver();

  // Frames drawn so far.
  std::uint64_t frameCount() const;

  struct Impl;

 private:
  UIPresenter() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
