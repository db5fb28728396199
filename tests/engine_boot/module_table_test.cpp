/*
 * Checks the engine module table against a fixed list of 64 dotted names, in order. Each entry
 * must have an init function of its own, and entry 64 must be a null terminator. A second test
 * compares the app folder's Frameworks with the extension modules installed under the system
 * dist-packages directory, entry by entry over the table's first 62 names.
 */
#include "engine_boot/engine_module_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "host/frameworks/framework_module.h"

namespace {

// Order matters: table entry i must equal kExpected[i]. The last two names fall outside the
// Frameworks test's loop of 62.
const std::vector<std::string> kExpected = {
    "pygame_sdl2.error",
    "pygame_sdl2.color",
    "pygame_sdl2.controller",
    "pygame_sdl2.rect",
    "pygame_sdl2.rwobject",
    "pygame_sdl2.surface",
    "pygame_sdl2.display",
    "pygame_sdl2.event",
    "pygame_sdl2.locals",
    "pygame_sdl2.key",
    "pygame_sdl2.mouse",
    "pygame_sdl2.joystick",
    "pygame_sdl2.power",
    "pygame_sdl2.pygame_time",
    "pygame_sdl2.image",
    "pygame_sdl2.transform",
    "pygame_sdl2.gfxdraw",
    "pygame_sdl2.draw",
    "pygame_sdl2.scrap",
    "_renpy",
    "_renpybidi",
    "renpy.audio.renpysound",
    "renpy.lexersupport",
    "renpy.pydict",
    "renpy.style",
    "renpy.encryption",
    "renpy.styledata.styleclass",
    "renpy.styledata.stylesets",
    "renpy.styledata.style_selected_hover_functions",
    "renpy.styledata.style_selected_idle_functions",
    "renpy.styledata.style_selected_insensitive_functions",
    "renpy.styledata.style_selected_functions",
    "renpy.styledata.style_hover_functions",
    "renpy.styledata.style_idle_functions",
    "renpy.styledata.style_insensitive_functions",
    "renpy.styledata.style_functions",
    "renpy.styledata.style_activate_functions",
    "renpy.styledata.style_selected_activate_functions",
    "renpy.display.matrix",
    "renpy.display.render",
    "renpy.display.accelerator",
    "renpy.display.quaternion",
    "renpy.uguu.gl",
    "renpy.uguu.uguu",
    "renpy.gl.gldraw",
    "renpy.gl.gltexture",
    "renpy.gl.glenviron_shader",
    "renpy.gl.glrtt_copy",
    "renpy.gl.glrtt_fbo",
    "renpy.gl2.gl2mesh",
    "renpy.gl2.gl2mesh2",
    "renpy.gl2.gl2mesh3",
    "renpy.gl2.gl2polygon",
    "renpy.gl2.gl2model",
    "renpy.gl2.gl2draw",
    "renpy.gl2.gl2texture",
    "renpy.gl2.gl2shader",
    "renpy.gl2.live2dmodel",
    "renpy.text.textsupport",
    "renpy.text.texwrap",
    "renpy.text.ftfont",
    "renpy.text.hbfont",
    "sample_extension",
    "pyobjus.pyobjus",
};

TEST(EngineModuleTable, HoldsTheSixtyFourModulesInOrderThenTheTerminator) {
  ASSERT_EQ(kExpected.size(), 64u);
  ASSERT_EQ(engine_module_count, 64u);
  // Pointers are collected as void* so distinct ones can be counted; two entries sharing an init
  // function would shrink the set below 64.
  std::set<void*> functions;
  for (std::size_t i = 0; i < engine_module_count; ++i) {
    // Messages count entries from one.
    ASSERT_NE(engine_module_table[i].name, nullptr) << "entry " << i + 1;
    EXPECT_EQ(engine_module_table[i].name, kExpected[i]) << "entry " << i + 1;
    ASSERT_NE(engine_module_table[i].initfunc, nullptr) << kExpected[i];
    functions.insert(reinterpret_cast<void*>(engine_module_table[i].initfunc));
  }
  EXPECT_EQ(functions.size(), 64u) << "every entry has an init function of its own";
  // Index 64 is one past the last module; both fields null mark the table's end.
  EXPECT_EQ(engine_module_table[64].name, nullptr);
  EXPECT_EQ(engine_module_table[64].initfunc, nullptr);
}

// True whenever stat succeeds, for a file or a folder alike.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Frameworks/ holds exactly the engine modules the installed engine ships.
TEST(EngineModuleTable, FrameworksHoldWhatTheInstalledEngineShips) {
  const std::string frameworks = RENHOST_APP_DIR "/Frameworks/";
  const std::string installed = "/usr/lib/python3/dist-packages/";
  // The installed file's suffix, e.g. rect.cpython-312-x86_64-linux-gnu.so for 3.12.
  const std::string suffix =
      ".cpython-" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + "-x86_64-linux-gnu.so";
  int shipped = 0;
  for (std::size_t i = 0; i < 62; ++i) {
    std::string name = engine_module_table[i].name;
    std::string rel = name;
    for (char& c : rel)
      if (c == '.') c = '/';
    // Dots become folders, so renpy.gl2.gl2mesh is looked up as renpy/gl2/gl2mesh plus the suffix.
    bool ships = exists(installed + rel + suffix);
    shipped += ships;
    // Frameworks keeps the dotted name plus ".so". The file must be there exactly when the
    // installed engine has the module.
    EXPECT_EQ(exists(frameworks + name + ".so"), ships) << name;
  }
  // More than 50 of the 62 must be installed, or the loop would pass with the files absent on both
  // sides.
  EXPECT_GT(shipped, 50);
  EXPECT_TRUE(exists(frameworks + "sample_extension.so"));
}

}  // namespace
