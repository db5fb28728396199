// How the bridge's objects pickle: the engine keeps copies of its modules'
// globals (a desktop engine, as it runs here, does so of every module, the one
// that holds the movie overlay's class included).
#pragma once

#include <Python.h>

namespace host::bridge {

// ObjcClass.__reduce__: the look-up that finds the class again by its name.
PyObject* reduceClassProxy(PyObject* self, PyObject*);

}  // namespace host::bridge
