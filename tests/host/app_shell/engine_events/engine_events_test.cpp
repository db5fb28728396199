// The engine phase's event pump and window registration, over SDL's dummy video
// driver.
#include "host/app_shell/engine_events.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/dispatch/dispatch.h"
#include "host/uikit/application.h"

namespace {

// Starts SDL's video subsystem once for the whole suite rather than per test; each window a test
// creates is destroyed by that test, and SDL_Quit runs after the last one.
class EngineEvents : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Marked before SDL starts, so the thread that pumps events in every test is the one the host
    // counts as its main thread.
    host::markMainThread();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
};

TEST_F(EngineEvents, TheEnginesModulesBindToTheHostsDefinitions) {
  // What a module loaded later (the engine's pygame_sdl2) resolves these names to.
  for (auto [name, ours] : {std::pair<const char*, void*>{"SDL_PumpEvents", reinterpret_cast<void*>(&SDL_PumpEvents)},
                            {"SDL_CreateWindow", reinterpret_cast<void*>(&SDL_CreateWindow)},
                            {"SDL_ShowWindow", reinterpret_cast<void*>(&SDL_ShowWindow)},
                            {"SDL_DestroyWindow", reinterpret_cast<void*>(&SDL_DestroyWindow)},
                            {"SDL_PollEvent", reinterpret_cast<void*>(&SDL_PollEvent)},
                            {"SDL_WaitEvent", reinterpret_cast<void*>(&SDL_WaitEvent)},
                            {"SDL_WaitEventTimeout", reinterpret_cast<void*>(&SDL_WaitEventTimeout)}}) {
    // RTLD_DEFAULT searches the global symbol order, so a module loaded later gets the first
    // definition, which must be this program's own override of the SDL entry point.
    void* bound = dlsym(RTLD_DEFAULT, name);
    EXPECT_EQ(bound, ours) << name;
    // RTLD_NEXT looks only in objects loaded after this one, finding libSDL2's definition; it must
    // exist and differ from the override.
    void* sdl = dlsym(RTLD_NEXT, name);
    ASSERT_NE(sdl, nullptr) << name;
    EXPECT_NE(sdl, ours) << name << ": libSDL2's own is still there to call";
  }
}

// One way the engine may take events; name becomes the suffix of the generated test name.
struct Pump {
  const char* name;
  void (*pump)();
};

class PumpingEvents : public EngineEvents, public testing::WithParamInterface<Pump> {};

// Two blocks are queued, and the second queues a third while it runs. One pump must run all three,
// 1 + 1 + 10 = 12, including the block queued during the drain. A second pump must find nothing
// left.
TEST_P(PumpingEvents, TurnsTheMainQueue) {
  int ran = 0;
  host::dispatch_async(host::dispatch_get_main_queue(), [&] { ++ran; });
  host::dispatch_async(host::dispatch_get_main_queue(), [&] {
    ++ran;
    host::dispatch_async(host::dispatch_get_main_queue(), [&] { ran += 10; });
  });
  // dispatch_async only queues; nothing runs until an SDL entry point is called.
  EXPECT_EQ(ran, 0);
  GetParam().pump();
  EXPECT_EQ(ran, 12);
  GetParam().pump();
  EXPECT_EQ(ran, 12);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, PumpingEvents,
                         testing::Values(Pump{"PumpEvents", [] { SDL_PumpEvents(); }},
                                         Pump{"PollEvent",
                                              [] {
                                                SDL_Event e;
                                                // Polls until SDL reports no event left; the queued
                                                // blocks must have run by then.
                                                while (SDL_PollEvent(&e)) {
                                                }
                                              }},
                                         Pump{"WaitEventTimeout",
                                              [] {
                                                SDL_Event e;
                                                // The 1 ms timeout keeps the case from blocking when
                                                // the dummy driver has no event to deliver.
                                                SDL_WaitEventTimeout(&e, 1);
                                              }}),
                         [](const testing::TestParamInfo<Pump>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(EngineEvents, TheEnginesWindowBecomesTheKeyWindowWithAContainer) {
  // An existing key window, so the test shows the engine's window takes key status away from it.
  auto launcher = std::make_shared<host::UIWindow>();
  launcher->initWithFrame(host::CGRectMake(0, 0, 100, 100));
  launcher->makeKeyAndVisible();

  SDL_Window* sdl = SDL_CreateWindow("game", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 200, 0);
  ASSERT_NE(sdl, nullptr) << SDL_GetError();
  // The host builds its UIWindow while SDL_CreateWindow runs and finds it again from the SDL
  // window.
  host::UIWindowRef window = host::windowForSDLWindow(sdl);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(host::UIApplication::sharedApplication().keyWindow(), window);
  // An undefined SDL position still gives a frame at the origin, with the SDL window's 320x200
  // size.
  EXPECT_EQ(window->frame(), host::CGRectMake(0, 0, 320, 200));
  ASSERT_EQ(window->subviews().size(), 1u);
  EXPECT_EQ(window->subviews()[0]->frame(), host::CGRectMake(0, 0, 320, 200));

  SDL_SetWindowSize(sdl, 400, 300);
  // Pumped before the check, so a resize the host learns of through SDL's events has been applied.
  SDL_PumpEvents();
  EXPECT_EQ(window->frame(), host::CGRectMake(0, 0, 400, 300)) << "the window follows the SDL window";
  EXPECT_EQ(window->subviews()[0]->frame(), host::CGRectMake(0, 0, 400, 300));

  // Destroying the SDL window drops the mapping and takes key status from the host window.
  SDL_DestroyWindow(sdl);
  EXPECT_EQ(host::windowForSDLWindow(sdl), nullptr);
  EXPECT_NE(host::UIApplication::sharedApplication().keyWindow(), window);
}

TEST_F(EngineEvents, AHiddenWindowBecomesKeyWhenShown) {
  // Created hidden, it is registered at once but becomes key only when SDL_ShowWindow runs.
  SDL_Window* sdl = SDL_CreateWindow("game", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl, nullptr) << SDL_GetError();
  host::UIWindowRef window = host::windowForSDLWindow(sdl);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isKeyWindow());
  SDL_ShowWindow(sdl);
  EXPECT_TRUE(window->isKeyWindow());
  SDL_DestroyWindow(sdl);
}

}  // namespace
