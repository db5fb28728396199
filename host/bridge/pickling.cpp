/*
 * Reduces a class proxy to an autoclass call on its name, so unpickling finds the class again.
 */
#include "host/bridge/pickling.h"

#include "host/bridge/proxy_types.h"

namespace host::bridge {

PyObject* reduceClassProxy(PyObject* self, PyObject*) {
  PyObject* module = PyImport_ImportModule("pyobjus.pyobjus");
  PyObject* lookUp = module ? PyObject_GetAttrString(module, "autoclass") : nullptr;
  Py_XDECREF(module);
  if (!lookUp) return nullptr;
  // N passes lookUp's reference into the tuple.
  return Py_BuildValue("(N(s))", lookUp, className(reinterpret_cast<ClassProxy*>(self)->cls).c_str());
}

}  // namespace host::bridge
