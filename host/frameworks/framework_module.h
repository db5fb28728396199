// The engine's compiled modules, shipped in the app folder's Frameworks/ as
// "<dotted module name>.so" and started as built-in modules of the interpreter.
#pragma once

#include <Python.h>

#include <string>

namespace host {

// Where the compiled module of that name lives: Frameworks/<name>.so of the main bundle.
std::string frameworkModulePath(const char* name);

// Loads the compiled module and returns what its own PyInit_<last name component>
// returns (a module definition for multi-phase initialisation, or a module).
// Returns null with ImportError set when the module is not in this build or does
// not load. Call with the interpreter's lock held, as an init function is.
PyObject* loadFrameworkModule(const char* name);

}  // namespace host
