/* The engine build kit's sample module: one function, add(a, b), the sum of two
 * integers. Built into Frameworks/ like the engine's own compiled modules. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* sample_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "add() takes exactly 2 arguments (%zd given)", nargs);
    return NULL;
  }
  if (!PyLong_Check(args[0]) || !PyLong_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "add() takes two integers");
    return NULL;
  }
  return PyNumber_Add(args[0], args[1]);
}

static PyMethodDef sample_methods[] = {
    {"add", (PyCFunction)(void (*)(void))sample_add, METH_FASTCALL, "add(a, b): the sum of two integers."},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef_Slot sample_slots[] = {{0, NULL}};

static struct PyModuleDef sample_module = {
    PyModuleDef_HEAD_INIT,
    "sample_extension",
    "Sample module of the engine build kit.",
    0,
    sample_methods,
    sample_slots,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit_sample_extension(void) { return PyModuleDef_Init(&sample_module); }
