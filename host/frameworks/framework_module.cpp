/*
 * Loads a compiled module from the main bundle's private frameworks folder. It checks that the
 * file exists, opens it with dlopen, looks up its PyInit_ function and calls it. A failure at any
 * step becomes a Python ImportError that carries the module name and path.
 */
#include "host/frameworks/framework_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"

namespace host {

namespace {

void setImportError(const char* name, const std::string& path, const std::string& message) {
  PyObject* msg = PyUnicode_DecodeFSDefault(message.c_str());
  PyObject* pyName = PyUnicode_FromString(name);
  PyObject* pyPath = PyUnicode_DecodeFSDefault(path.c_str());
  // If one of the conversions fails, the error it raised stays set in place of the ImportError.
  if (msg && pyName && pyPath) PyErr_SetImportError(msg, pyName, pyPath);
  Py_XDECREF(msg);
  Py_XDECREF(pyName);
  Py_XDECREF(pyPath);
}

}  // namespace

std::string frameworkModulePath(const char* name) {
  return stringByAppendingPathComponent(NSBundle::mainBundle().privateFrameworksPath(), std::string(name) + ".so");
}

PyObject* loadFrameworkModule(const char* name) {
  std::string path = frameworkModulePath(name);
  struct stat st;
  // The file's absence gets its own message before dlopen, so it is not reported through dlerror's
  // wording.
  if (::stat(path.c_str(), &st) != 0) {
    setImportError(name, path,
                   std::string("module '") + name + "' is not included in this engine build (no " + path + ")");
    return nullptr;
  }
  // Kept loaded for the life of the process, as the interpreter keeps its
  // extension modules.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    setImportError(name, path, std::string("cannot load module '") + name + "': " + (why ? why : "unknown error"));
    return nullptr;
  }
  // Only the text after the last dot names the init symbol: for "pkg.sub.mod" it is PyInit_mod.
  const char* leaf = std::strrchr(name, '.');
  std::string symbol = std::string("PyInit_") + (leaf ? leaf + 1 : name);
  using InitFunction = PyObject* (*)();
  auto init = reinterpret_cast<InitFunction>(::dlsym(handle, symbol.c_str()));
  if (!init) {
    setImportError(name, path, std::string("module '") + name + "' has no " + symbol + " in " + path);
    return nullptr;
  }
  // Whatever the init function returns, including null with its own error set, is passed back
  // unchanged.
  return init();
}

}  // namespace host
