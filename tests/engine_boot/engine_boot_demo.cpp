// Boots the engine on a small fixture engine root and prints what the
// interpreter saw: the main job's stand-in until the launcher runs a real game.
#include <Python.h>

#include <cstdio>
#include <iostream>

#include "tests/support/child_process.h"
#include "tests/support/engine_root.h"
#include "tests/support/temp_dir.h"

// The fixture root is built fresh inside a temporary folder at Documents/game. Its version text is
// major.minor from PY_MAJOR_VERSION and PY_MINOR_VERSION, for example "3.12" on 3.12, handed to
// makeEngineRoot with the SitePyc layout.
int main() {
  test::TempDir tmp;
  auto game = tmp / "Documents" / "game";
  auto root = test::makeEngineRoot(
      game, {test::StdlibLayout::SitePyc, std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION)});
  // The body runs inside the reporting main script and fills its checks dictionary.
  // dottedBuiltinFinder's code is placed ahead of the imports of the dotted table modules.
  std::string body = test::dottedBuiltinFinder() + R"PY(
import pygame_sdl2.rect, renpy.display.matrix, _renpy, sample_extension
checks["pygame_sdl2.rect.Rect(1, 2, 3, 4).move(10, 0)"] = list(pygame_sdl2.rect.Rect(1, 2, 3, 4).move(10, 0))
checks["renpy.display.matrix.Matrix.offset(1, 2, 3).xdw"] = renpy.display.matrix.Matrix.offset(1, 2, 3).xdw
checks["_renpy.version()"] = _renpy.version()
checks["sample_extension.add(2, 3)"] = sample_extension.add(2, 3)
try:
    import renpy.encryption
except ImportError as e:
    checks["import renpy.encryption"] = str(e)
table = [n for n in sys.builtin_module_names if n.startswith(("pygame_sdl2.", "renpy.", "_renpy", "sample_", "pyobjus."))]
checks["table modules built in"] = len(table)
)PY";
  test::writeFile(root / "main.py", test::reportingMainScript(body));
  // Resources becomes the child's working directory below.
  test::writeFile(tmp / "Resources" / ".keep", "");

  test::ChildOptions options;
  // The dummy SDL drivers let the engine start with no audio or display. RENHOST_BUNDLE's value is
  // a compile-time string joined to its literal prefix.
  options.env = {"HOME=" + (tmp / "home").string(), "RENHOST_BUNDLE=" RENHOST_APP_DIR, "SDL_AUDIODRIVER=dummy",
                 "SDL_VIDEODRIVER=dummy"};
  options.cwd = (tmp / "Resources").string();
  std::cout << "Booting the engine on " << root.string() << std::endl;
  // BOOT_CHILD drops its own name, so the engine sees the root path as argv[0] and as its only
  // argument.
  auto result = test::runChild(BOOT_CHILD, {BOOT_CHILD, root.string()}, options);
  std::cout << result.out;
  std::cerr << result.err;
  // A child that did not exit normally has no status to pass on, so the demo prints describe's
  // account and returns 1.
  if (!result.exited) {
    std::cerr << test::describe(result) << std::endl;
    return 1;
  }
  // Otherwise engine_main's status becomes the demo's own exit status.
  std::cout << "engine_main returned " << result.status << std::endl;
  return result.status;
}
