// A shared library opened by its soname when first needed instead of linked,
// so that a process start does not pay for relocating it and everything it
// brings in. Each user keeps a list of the functions it calls and resolves
// them once; the feature is there only if the library and every function are.
#pragma once

#include <string>
#include <string_view>

namespace host {

class DynamicLibrary {
 public:
  // Takes the library if the process has it loaded already, else loads it.
  // It stays loaded for the rest of the process.
  explicit DynamicLibrary(const char* soname);
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  const char* soname() const { return soname_; }
  bool isOpen() const { return handle_ != nullptr; }

  // The function or data of that name, or null (dlerror() tells why).
  void* symbol(const char* name) const;

  // Sets `function` to the library's function of that name; a missing one
  // makes the library incomplete and keeps why.
  template <class F>
  void resolve(F*& function, const char* name) {
    function = reinterpret_cast<F*>(resolveSymbol(name));
  }

  // Open, and every function asked for was found.
  bool isComplete() const { return failure_.empty(); }
  // What dlerror() said of the first failure, or empty.
  const std::string& failure() const { return failure_; }

  // isComplete(); when not, logs which library `user` cannot use and why.
  bool usableBy(std::string_view user) const;

 private:
  void* resolveSymbol(const char* name);

  const char* soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

// Every one of the libraries usable (each missing one logged).
template <class... L>
bool usableBy(std::string_view user, const L&... libraries) {
  return (static_cast<int>(libraries.usableBy(user)) & ...) != 0;
}

}  // namespace host
