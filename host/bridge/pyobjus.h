// The built-in module "pyobjus.pyobjus": the engine's scripts reach the classes
// registered with host/runtime by name, call their operations by selector and
// get arguments and results converted by each operation's type encoding.
//
//   VideoPlayer = autoclass("VideoPlayer")
//   vp = VideoPlayer.alloc().initWithFile_(b"/path/movie.mp4")   # "_" stands for ":"
//
// The engine boot registers PyInit_pyobjus under "pyobjus.pyobjus" in its
// built-in module table; the Python package "pyobjus" (host/bridge/python)
// re-exports what it defines.
#pragma once

#include <Python.h>

extern "C" PyObject* PyInit_pyobjus(void);
