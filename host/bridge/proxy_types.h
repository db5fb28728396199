// The bridge's three Python types: ObjcClass (a registered class), ObjcInstance
// (an object, held strongly) and ObjcMethod (an operation bound to its
// receiver). Attributes of the first two are the receiver's operations by
// selector; calling a bound operation converts its arguments and result.
#pragma once

#include <Python.h>

#include <string>

#include "host/runtime/runtime.h"

namespace host::bridge {

struct ClassProxy {
  PyObject_HEAD host::Class* cls;
};

struct InstanceProxy {
  PyObject_HEAD host::id object;  // strong: the object lives as long as Python holds the proxy
};

extern PyTypeObject ClassProxyType;
extern PyTypeObject InstanceProxyType;
extern PyTypeObject BoundSelectorType;

// pyobjus.ObjcException, made by the module's init: a class not found, an operation that failed.
extern PyObject* g_objc_exception;

// New references; None for a null class or object. A class has one proxy, so
// that autoclass gives the same object each time.
PyObject* classProxy(host::Class* cls);
PyObject* instanceProxy(host::id object);

std::string className(host::Class* cls);

}  // namespace host::bridge
