#include "launcher/sdl_main.h"

#include <cstdlib>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"
#include "host/uikit/nib_loading.h"
#include "host/uikit/screen.h"
#include "host/uikit/window.h"
#include "launcher/config_single.h"
#include "launcher/list_view_controller.h"

// The engine boot's entry (engine_boot/engine_boot.h), declared here so that the
// launcher does not take in the interpreter's headers.
int engine_main(int argc, char** argv);

int SDL_main(int argc, char** argv) {
  std::shared_ptr<ListViewController> controller;
  try {
    auto objects = host::loadNibNamed(host::NSBundle::mainBundle(), "ListViewController", nullptr, nullptr);
    controller = std::dynamic_pointer_cast<ListViewController>(objects->lastObject());
  } catch (const host::NibLoadingError& e) {
    host::NSLog("SDL_main - {}", e.what());
  }
  // Without the controller no game can ever be started, and there would be no
  // engine root to hand over.
  if (!controller) {
    host::NSLog("SDL_main - the nib ListViewController holds no ListViewController; nothing to run");
    return EXIT_FAILURE;
  }

  const host::CGRect bounds = host::UIScreen::mainScreen().bounds();
  controller->view()->setFrame(bounds);
  controller->view()->setBackgroundColor(host::UIColor::systemBackgroundColor());

  auto window = std::make_shared<host::UIWindow>()->initWithFrame(host::UIScreen::mainScreen().bounds());
  window->setRootViewController(controller);
  window->makeKeyAndVisible();

  controller->GoSelect();

  // Every window that is not key when reached takes the launcher window's frame
  // and becomes key, so the last window of the list ends as the key window.
  for (const auto& w : host::UIApplication::sharedApplication().windows()) {
    if (w->isKeyWindow()) continue;
    w->setFrame(window->frame());
    w->makeKeyAndVisible();
  }

  argv[0] = ConfigSingle::sharedConfigSingle()->getArgvs()[0];
  int status = engine_main(argc, argv);

  window.reset();
  controller.reset();
  return status;
}
