// The interpreter of the bridge tests: started once per process with the
// bridge's module built in and its Python package on the path, and scripts run
// in a namespace of their own.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "host/bridge/pyobjus.h"

namespace test {

// Fatal test failures when the interpreter cannot be set up.
inline void startBridgeInterpreter() {
  if (Py_IsInitialized()) return;
  ASSERT_NE(PyImport_AppendInittab("pyobjus.pyobjus", &PyInit_pyobjus), -1);
  Py_InitializeEx(0);
  std::string setup = std::string("import sys\nsys.path.insert(0, '") + RENHOST_BRIDGE_PYTHON_DIR + "')\n";
  ASSERT_EQ(PyRun_SimpleString(setup.c_str()), 0);
}

struct Outcome {
  std::string error_type;  // empty when the script ran through
  std::string message;
};

// Runs a script in a fresh namespace; reports the exception it ended with, if any.
inline Outcome runInFreshNamespace(const std::string& script) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* r = PyRun_String(script.c_str(), Py_file_input, globals, globals);
  Outcome out;
  if (!r) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    out.error_type = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
      out.message = PyUnicode_AsUTF8(s);
      Py_DECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
  Py_XDECREF(r);
  PyDict_Clear(globals);
  Py_DECREF(globals);
  return out;
}

}  // namespace test
