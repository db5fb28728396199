#include "engine_boot/engine_module_table.h"

#include "host/frameworks/framework_module.h"

// The bridge's own init, when the bridge is linked in; until then its entry
// reports that it is missing.
extern "C" PyObject* PyInit_pyobjus(void) __attribute__((weak));

namespace {

PyObject* pyobjus_init() {
  if (PyInit_pyobjus) return PyInit_pyobjus();
  PyObject* message = PyUnicode_FromString("module 'pyobjus.pyobjus' is missing: the bridge is not built");
  PyObject* name = PyUnicode_FromString("pyobjus.pyobjus");
  if (message && name) PyErr_SetImportError(message, name, nullptr);
  Py_XDECREF(message);
  Py_XDECREF(name);
  return nullptr;
}

}  // namespace

// Each entry gets an init function of its own, which loads the module's
// compiled code from Frameworks/ and runs that module's own init.
#define FRAMEWORK_MODULE(name) \
  { name, +[]() -> PyObject* { return host::loadFrameworkModule(name); } }

struct _inittab engine_module_table[] = {
    FRAMEWORK_MODULE("pygame_sdl2.error"),
    FRAMEWORK_MODULE("pygame_sdl2.color"),
    FRAMEWORK_MODULE("pygame_sdl2.controller"),
    FRAMEWORK_MODULE("pygame_sdl2.rect"),
    FRAMEWORK_MODULE("pygame_sdl2.rwobject"),
    FRAMEWORK_MODULE("pygame_sdl2.surface"),
    FRAMEWORK_MODULE("pygame_sdl2.display"),
    FRAMEWORK_MODULE("pygame_sdl2.event"),
    FRAMEWORK_MODULE("pygame_sdl2.locals"),
    FRAMEWORK_MODULE("pygame_sdl2.key"),
    FRAMEWORK_MODULE("pygame_sdl2.mouse"),
    FRAMEWORK_MODULE("pygame_sdl2.joystick"),
    FRAMEWORK_MODULE("pygame_sdl2.power"),
    FRAMEWORK_MODULE("pygame_sdl2.pygame_time"),
    FRAMEWORK_MODULE("pygame_sdl2.image"),
    FRAMEWORK_MODULE("pygame_sdl2.transform"),
    FRAMEWORK_MODULE("pygame_sdl2.gfxdraw"),
    FRAMEWORK_MODULE("pygame_sdl2.draw"),
    FRAMEWORK_MODULE("pygame_sdl2.scrap"),
    FRAMEWORK_MODULE("_renpy"),
    FRAMEWORK_MODULE("_renpybidi"),
    FRAMEWORK_MODULE("renpy.audio.renpysound"),
    FRAMEWORK_MODULE("renpy.lexersupport"),
    FRAMEWORK_MODULE("renpy.pydict"),
    FRAMEWORK_MODULE("renpy.style"),
    FRAMEWORK_MODULE("renpy.encryption"),
    FRAMEWORK_MODULE("renpy.styledata.styleclass"),
    FRAMEWORK_MODULE("renpy.styledata.stylesets"),
    FRAMEWORK_MODULE("renpy.styledata.style_selected_hover_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_selected_idle_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_selected_insensitive_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_selected_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_hover_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_idle_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_insensitive_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_activate_functions"),
    FRAMEWORK_MODULE("renpy.styledata.style_selected_activate_functions"),
    FRAMEWORK_MODULE("renpy.display.matrix"),
    FRAMEWORK_MODULE("renpy.display.render"),
    FRAMEWORK_MODULE("renpy.display.accelerator"),
    FRAMEWORK_MODULE("renpy.display.quaternion"),
    FRAMEWORK_MODULE("renpy.uguu.gl"),
    FRAMEWORK_MODULE("renpy.uguu.uguu"),
    FRAMEWORK_MODULE("renpy.gl.gldraw"),
    FRAMEWORK_MODULE("renpy.gl.gltexture"),
    FRAMEWORK_MODULE("renpy.gl.glenviron_shader"),
    FRAMEWORK_MODULE("renpy.gl.glrtt_copy"),
    FRAMEWORK_MODULE("renpy.gl.glrtt_fbo"),
    FRAMEWORK_MODULE("renpy.gl2.gl2mesh"),
    FRAMEWORK_MODULE("renpy.gl2.gl2mesh2"),
    FRAMEWORK_MODULE("renpy.gl2.gl2mesh3"),
    FRAMEWORK_MODULE("renpy.gl2.gl2polygon"),
    FRAMEWORK_MODULE("renpy.gl2.gl2model"),
    FRAMEWORK_MODULE("renpy.gl2.gl2draw"),
    FRAMEWORK_MODULE("renpy.gl2.gl2texture"),
    FRAMEWORK_MODULE("renpy.gl2.gl2shader"),
    FRAMEWORK_MODULE("renpy.gl2.live2dmodel"),
    FRAMEWORK_MODULE("renpy.text.textsupport"),
    FRAMEWORK_MODULE("renpy.text.texwrap"),
    FRAMEWORK_MODULE("renpy.text.ftfont"),
    FRAMEWORK_MODULE("renpy.text.hbfont"),
    FRAMEWORK_MODULE("sample_extension"),
    {"pyobjus.pyobjus", &pyobjus_init},
    {nullptr, nullptr},
};

static_assert(sizeof(engine_module_table) / sizeof(engine_module_table[0]) == engine_module_count + 1);
