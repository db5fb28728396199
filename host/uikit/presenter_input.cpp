/*
 * Turns one SDL event into calls on the shared event router for the launcher window whose id is
 * given, and tells the caller what came of it. Left clicks, wheel turns and a fixed set of
 * navigation keys are forwarded; Exposed asks for a full redraw. Closing the launcher ends the
 * process at once.
 */
#include "host/uikit/presenter_input.h"

#include <cstdio>
#include <cstdlib>

#include "host/foundation/foundation.h"
#include "host/uikit/event_router.h"

namespace host {

UIPresenterEventResult UIPresenterHandleEvent(const SDL_Event& e, Uint32 windowId) {
  using Result = UIPresenterEventResult;
  auto& router = UIEventRouter::shared();
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      // Only a left press in this window clicks, but every button press, whichever window it comes
      // from, is reported Handled.
      if (e.button.windowID == windowId && e.button.button == SDL_BUTTON_LEFT)
        router.click({static_cast<double>(e.button.x), static_cast<double>(e.button.y)});
      return Result::Handled;
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != windowId) return Result::Ignored;
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      // One wheel notch is 48 points and the sign flips: y = 2 scrolls by -96. The position comes
      // from the current mouse state.
      router.scroll({static_cast<double>(x), static_cast<double>(y)}, -48.0 * e.wheel.y);
      return Result::Handled;
    }
    case SDL_KEYDOWN: {
      if (e.key.windowID != windowId) return Result::Ignored;
      const bool shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
      switch (e.key.keysym.sym) {
        case SDLK_UP: router.key(UIKey::Up); break;
        case SDLK_DOWN: router.key(UIKey::Down); break;
        case SDLK_TAB: router.key(shift ? UIKey::BackTab : UIKey::Tab); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: router.key(UIKey::Enter); break;
        case SDLK_SPACE: router.key(UIKey::Space); break;
        case SDLK_ESCAPE: router.key(UIKey::Escape); break;
        case SDLK_HOME: router.key(UIKey::Home); break;
        case SDLK_END: router.key(UIKey::End); break;
        case SDLK_PAGEUP: router.key(UIKey::PageUp); break;
        case SDLK_PAGEDOWN: router.key(UIKey::PageDown); break;
        default: return Result::Ignored;
      }
      return Result::Handled;
    }
    case SDL_WINDOWEVENT:
      if (e.window.windowID == windowId &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN))
        return Result::Exposed;
      // Other window events, including other windows', count as Handled, not Ignored.
      return Result::Handled;
    case SDL_QUIT:
      // The launcher window was closed: on this host that ends the application.
      NSLog("UIPresenter: the launcher window was closed");
      // _Exit runs no exit handlers and flushes no stdio buffers, so both streams are flushed
      // first.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    default: return Result::Ignored;
  }
}

}  // namespace host
