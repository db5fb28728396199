#include "engine_boot/engine_module_table.h"

#include "host/frameworks/framework_module.h"

// The bridge's own init (host/bridge).
extern "C" PyObject* PyInit_pyobjus(void);

// Each entry gets an init function of its own, which loads the module's
// compiled code from Frameworks/ and runs that module's own init.
#define FRAMEWORK_MODULE(name)                                           \
  {                                                                      \
    name, +[]() -> PyObject* { return host::loadFrameworkModule(name); } \
  }

struct _inittab engine_module_table[] = {
#define ENGINE_MODULE(name) FRAMEWORK_MODULE(name),
#include "engine_boot/engine_modules.def"
#undef ENGINE_MODULE
    FRAMEWORK_MODULE("sample_extension"),
    {"pyobjus.pyobjus", &PyInit_pyobjus},
    {nullptr, nullptr},
};

static_assert(sizeof(engine_module_table) / sizeof(engine_module_table[0]) == engine_module_count + 1);
