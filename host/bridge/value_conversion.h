// Python objects to the runtime's values and back, by an operation's type
// encodings.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "host/bridge/type_encoding.h"
#include "host/runtime/runtime.h"

namespace host::bridge {

// Thrown where a Python exception is already set.
struct PythonErrorSet {};

// Struct arguments live here for the length of one call.
using StructStorage = std::vector<std::unique_ptr<double[]>>;

// The argument at index (for messages) by its type encoding; throws
// PythonErrorSet. Borrowed text (bytes, str) stays valid while arg lives;
// structs live in storage.
host::Value toValue(PyObject* arg, std::size_t index, const EncodedType& t, StructStorage& storage);

// A new reference to the result as Python sees it, or null with an exception set.
PyObject* fromValue(const host::Value& v, const EncodedType& t);

}  // namespace host::bridge
