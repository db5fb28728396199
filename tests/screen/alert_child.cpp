// The real launcher (SDL_main with the app's resources), and on each line
// "alert <message>" read from standard input, FileFilter's one-button alert
// over the launcher view controller. Prints where the alert's button is drawn.
// It never starts a game: its engine_main only reports that it was reached.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "host/app_shell/app_shell.h"
#include "host/dispatch/dispatch.h"
#include "host/uikit/application.h"
#include "host/uikit/event_router.h"
#include "launcher/file_filter.h"
#include "launcher/sdl_main.h"

int engine_main(int, char**) {
  std::fprintf(stderr, "alert_child: a game was started, which this program does not do\n");
  return 3;
}

int main(int argc, char** argv) {
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("alert ", 0) != 0) continue;
      std::string message = line.substr(6);
      host::dispatch_async(host::dispatch_get_main_queue(), [message] {
        auto window = host::UIApplication::sharedApplication().keyWindow();
        if (!window || !window->rootViewController()) return;
        FileFilter::ShowMessage(host::NSString::make(message), window->rootViewController());
        if (auto alert = host::UIPresentedAlert(*window)) {
          auto layout = host::UIAlertLayoutFor(*alert, window->frame());
          const auto& b = layout.buttons.at(0);
          std::printf("alert-button %d %d\n", static_cast<int>(b.x + b.width / 2),
                      static_cast<int>(b.y + b.height / 2));
          std::fflush(stdout);
        }
      });
    }
  }).detach();
  return host::SDL_UIKitRunApp(argc, argv, SDL_main);
}
