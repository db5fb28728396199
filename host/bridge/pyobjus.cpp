/*
 * Defines the pyobjus.pyobjus module: autoclass turns a registered class name into its one cached
 * class proxy, and the init readies the three proxy types, creates the shared exception and
 * exposes it with the types.
 */
#include "host/bridge/pyobjus.h"

#include <string_view>

#include "host/bridge/proxy_types.h"
#include "host/runtime/runtime.h"

namespace host::bridge {

namespace {

PyObject* autoclass(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* name = PyUnicode_Check(arg) ? PyUnicode_AsUTF8AndSize(arg, &size) : nullptr;
  // A non-str argument gets a TypeError; a str that fails UTF-8 conversion keeps the error Python
  // already set.
  if (!name) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "autoclass() takes a class name as str, not %s", Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  host::Class* cls = host::lookUpClass(std::string_view(name, static_cast<std::size_t>(size)));
  if (!cls) {
    PyErr_Format(g_objc_exception, "Unable to find class %s", name);
    return nullptr;
  }
  return classProxy(cls);
}

PyMethodDef module_methods[] = {
    {"autoclass", autoclass, METH_O, "autoclass(name): the proxy of the class registered under that name"},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 marks a module whose state lives in C++ globals, here the exception and the class
// proxy cache.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "pyobjus.pyobjus",
    "Bridge to the classes of the runtime: autoclass(name), operations by selector.",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace host::bridge

extern "C" PyObject* PyInit_pyobjus(void) {
  using namespace host::bridge;
  for (PyTypeObject* t : {&ClassProxyType, &InstanceProxyType, &BoundSelectorType})
    if (PyType_Ready(t) < 0) return nullptr;
  PyObject* m = PyModule_Create(&module_def);
  if (!m) return nullptr;
  // Created once per process and kept in a global, so a second init reuses it and callMethod's
  // errors use that one class.
  if (!g_objc_exception) {
    g_objc_exception = PyErr_NewExceptionWithDoc(
        "pyobjus.ObjcException", "Raised when a class is not found or an operation fails.", nullptr, nullptr);
    if (!g_objc_exception) {
      Py_DECREF(m);
      return nullptr;
    }
  }
  if (PyModule_AddObjectRef(m, "ObjcException", g_objc_exception) < 0 ||
      PyModule_AddObjectRef(m, "ObjcClass", reinterpret_cast<PyObject*>(&ClassProxyType)) < 0 ||
      PyModule_AddObjectRef(m, "ObjcInstance", reinterpret_cast<PyObject*>(&InstanceProxyType)) < 0 ||
      PyModule_AddObjectRef(m, "ObjcMethod", reinterpret_cast<PyObject*>(&BoundSelectorType)) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
