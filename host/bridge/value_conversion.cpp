/*
 * Converts Python call arguments to the runtime's host::Value and converts results back, choosing
 * the conversion by the type code of the operation's encoding. toValue range-checks integers
 * against the C type the code names and borrows the bytes of bytes or str for C strings. It
 * unwraps class and instance proxies, turns text passed as an object into a runtime string object
 * through stringObject, and flattens structs of doubles into a heap buffer kept in the caller's
 * StructStorage so that it can pass a pointer. fromValue goes the other way: it wraps ids and
 * classes in proxies and rebuilds struct tuples from a returned pointer with structTuple. On
 * failure toValue throws PythonErrorSet with the Python exception already set, while fromValue
 * returns null with the exception set.
 */
#include "host/bridge/value_conversion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/bridge/proxy_types.h"

namespace host::bridge {

namespace {

// Lets go of a new reference however the scope ends.
class OwnedReference {
 public:
  // Takes over a new reference, which may be null: Py_XDECREF skips null, so a call's result can
  // be wrapped before it is checked.
  explicit OwnedReference(PyObject* object) : object_(object) {}
  // Copying is deleted so that the reference is released exactly once.
  OwnedReference(const OwnedReference&) = delete;
  OwnedReference& operator=(const OwnedReference&) = delete;
  ~OwnedReference() { Py_XDECREF(object_); }
  PyObject* get() const { return object_; }

 private:
  PyObject* object_;
};

// The integer types, each passed as the runtime's one integer.
bool isIntegerCode(char code) { return std::string_view("silqCSILQ").find(code) != std::string_view::npos; }

// Reads arg as a long long, then checks it against T's range. For T = unsigned char, 300 fails,
// and so does -1. An int beyond the long long range sets overflow instead of a value, so for 'Q'
// the value 2**63 is rejected here too.
template <class T>
std::int64_t checkedInteger(PyObject* arg, std::size_t index, const EncodedType& t) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(arg, &overflow);
  // -1 is also a real value, so only a pending exception marks a failed read.
  if (v == -1 && PyErr_Occurred()) throw PythonErrorSet{};
  bool fits;
  if (overflow != 0) {
    fits = false;
  } else if constexpr (std::is_unsigned_v<T>) {
    // The cast to unsigned happens only after v >= 0, so a negative value cannot wrap into a large
    // one that passes the check.
    fits = v >= 0 && static_cast<unsigned long long>(v) <= std::numeric_limits<T>::max();
  } else {
    fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  }
  if (!fits) {
    // Unsigned 64-bit values above INT64_MAX do not fit the runtime's integer either.
    PyErr_Format(PyExc_OverflowError, "argument %zu (type \"%s\"): %R is out of range", index + 1, t.text.c_str(), arg);
    throw PythonErrorSet{};
  }
  return v;
}

// Being [[noreturn]] is what lets the cases of toValue end in this call without a break and
// without falling into the next case.
[[noreturn]] void wrongType(std::size_t index, const EncodedType& t, const char* wanted, PyObject* arg) {
  PyErr_Format(PyExc_TypeError, "argument %zu (type \"%s\") must be %s, not %s", index + 1, t.text.c_str(), wanted,
               Py_TYPE(arg)->tp_name);
  throw PythonErrorSet{};
}

// How deep a struct's tuples go: 1 for a struct of doubles, 2 for one of such structs.
std::size_t nesting(const StructShape& shape) {
  // A field with no fields of its own (a double) adds no level, so CGPoint={dd} gives 1 and
  // CGRect={{dd}{dd}} gives 2.
  std::size_t deepest = 0;
  for (const StructShape& f : shape.fields) deepest = std::max(deepest, nesting(f));
  return shape.fields.empty() ? 0 : deepest + 1;
}

// Numbers of a (nested) tuple or list, in order; false for anything but numbers
// or for tuples nested deeper than levels (a list that holds itself included).
// Reading a number may run the script's code (an int's __float__), which may
// change or empty any list of the argument; each level is read from a tuple
// that holds its items, so the numbers are those the lists held when read.
bool flattenNumbers(PyObject* arg, std::vector<double>& out, std::size_t levels, std::size_t most) {
  // A number is accepted at any depth, so a flat (x, y, w, h) passes as well as ((x, y), (w, h));
  // levels only caps how deep tuples may go.
  if (PyFloat_Check(arg) || PyLong_Check(arg)) {
    double d = PyFloat_AsDouble(arg);
    if (d == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
    out.push_back(d);
    // Stops as soon as more numbers are read than the struct holds, so an oversized argument fails
    // without reading the rest.
    return out.size() <= most;
  }
  // Running out of levels is also what ends a list that holds itself.
  if (levels == 0 || (!PyTuple_Check(arg) && !PyList_Check(arg))) return false;
  // Both branches yield a new reference, which OwnedReference releases; a list is copied to a
  // tuple, so the loop reads a fixed snapshot while script code runs.
  OwnedReference items(PyList_Check(arg) ? PyList_AsTuple(arg) : Py_NewRef(arg));
  if (!items.get()) throw PythonErrorSet{};
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i)
    if (!flattenNumbers(PyTuple_GET_ITEM(items.get(), i), out, levels - 1, most)) return false;
  return true;
}

// Walks the shape in field order and advances d by one double per leaf, so it reads the buffer in
// the same order flattenNumbers filled it. Returns a new reference, or null with an exception set.
PyObject* structTuple(const StructShape& shape, const double*& d) {
  if (shape.fields.empty()) return PyFloat_FromDouble(*d++);
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(shape.fields.size()));
  if (!t) return nullptr;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    PyObject* item = structTuple(shape.fields[i], d);
    if (!item) {
      // Dropping the partly filled tuple also releases the items already set in it.
      Py_DECREF(t);
      return nullptr;
    }
    // SET_ITEM hands the item's reference to the tuple, so no separate release is needed.
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), item);
  }
  return t;
}

// Text passed where an object is taken becomes a string object of the runtime,
// as the engine's scripts pass Python text for the platform's strings.
host::Value stringObject(PyObject* arg, std::size_t index) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(arg)) {
    data = PyBytes_AS_STRING(arg);
    size = PyBytes_GET_SIZE(arg);
  } else {
    data = PyUnicode_AsUTF8AndSize(arg, &size);
    if (!data) throw PythonErrorSet{};
  }
  // A C string ends at its first NUL, so text with a NUL inside would be passed shortened; a
  // mismatch between strlen and the Python size detects that.
  if (std::char_traits<char>::length(data) != static_cast<std::size_t>(size)) {
    PyErr_Format(PyExc_ValueError, "argument %zu (type \"@\") holds a NUL byte", index + 1);
    throw PythonErrorSet{};
  }
  // The class and its method are checked on each call; if either is missing, the result is a
  // TypeError instead of a send to nothing.
  host::Class* strings = host::lookUpClass("NSString");
  if (!strings || !strings->classMethod("stringWithUTF8String:")) {
    PyErr_Format(PyExc_TypeError, "argument %zu (type \"@\"): no string class to hold text", index + 1);
    throw PythonErrorSet{};
  }
  // text points into arg's own buffer, which stays alive for the whole send.
  const host::Value text(data);
  return host::send(host::Value(strings), "stringWithUTF8String:", std::span<const host::Value>(&text, 1));
}

}  // namespace

// Picks the conversion from t.code alone; t.text serves only messages and struct shapes.
host::Value toValue(PyObject* arg, std::size_t index, const EncodedType& t, StructStorage& storage) {
  // Every integer code must get a Python int and goes through checkedInteger with its own C type,
  // then widens to int64_t.
  if (isIntegerCode(t.code)) {
    if (!PyLong_Check(arg)) wrongType(index, t, "an int", arg);
    switch (t.code) {
      case 's': return checkedInteger<short>(arg, index, t);
      case 'i': return checkedInteger<int>(arg, index, t);
      case 'C': return checkedInteger<unsigned char>(arg, index, t);
      case 'S': return checkedInteger<unsigned short>(arg, index, t);
      case 'I': return checkedInteger<unsigned int>(arg, index, t);
      // 'L' and 'Q' are checked as int64_t, so their upper half is refused rather than wrapped.
      default: return checkedInteger<std::int64_t>(arg, index, t);  // 'l', 'q', and 'L', 'Q' up to INT64_MAX
    }
  }
  switch (t.code) {
    case 'B':
      // True and False are singletons, so identity decides the value.
      if (PyBool_Check(arg)) return arg == Py_True;
      // Any int that fits in int64 is accepted as a bool by its truth, for example 2 gives true,
      // while 2**64 raises OverflowError.
      if (PyLong_Check(arg)) return checkedInteger<std::int64_t>(arg, index, t) != 0;
      wrongType(index, t, "a bool", arg);
    case 'c':  // the platform's BOOL on some targets, a char elsewhere
      if (PyBool_Check(arg)) return arg == Py_True;
      // Ints are limited to the signed char range: 127 passes, but 200 raises OverflowError.
      if (PyLong_Check(arg)) return checkedInteger<signed char>(arg, index, t);
      wrongType(index, t, "a bool or an int", arg);
    case 'f':
    case 'd':
      // 'f' and 'd' both become a double. An int is accepted and converted by PyFloat_AsDouble,
      // which fails with an exception for an int too large for a double.
      if (PyFloat_Check(arg) || PyLong_Check(arg)) {
        double d = PyFloat_AsDouble(arg);
        if (d == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
        return d;
      }
      wrongType(index, t, "a float", arg);
    case '*': {
      // None gives an empty Value, which fromValue reads back as None.
      if (arg == Py_None) return host::Value();
      const char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_Check(arg)) {
        data = PyBytes_AS_STRING(arg);
        size = PyBytes_GET_SIZE(arg);
      } else if (PyUnicode_Check(arg)) {
        data = PyUnicode_AsUTF8AndSize(arg, &size);  // cached in the str object
        if (!data) throw PythonErrorSet{};
      } else {
        wrongType(index, t, "bytes, str or None", arg);
      }
      if (std::char_traits<char>::length(data) != static_cast<std::size_t>(size)) {
        PyErr_Format(PyExc_ValueError, "argument %zu (type \"*\") holds a NUL byte", index + 1);
        throw PythonErrorSet{};
      }
      return data;
    }
    case '@':
      // None becomes a default-made id rather than an empty Value.
      if (arg == Py_None) return host::id();
      if (PyObject_TypeCheck(arg, &InstanceProxyType)) return reinterpret_cast<InstanceProxy*>(arg)->object;
      if (PyObject_TypeCheck(arg, &ClassProxyType)) return reinterpret_cast<ClassProxy*>(arg)->cls;
      // Text gets a new runtime string object, so the callee receives an object rather than a
      // pointer into Python memory.
      if (PyUnicode_Check(arg) || PyBytes_Check(arg)) return stringObject(arg, index);
      wrongType(index, t, "an object proxy, str, bytes or None", arg);
    case '#':
      // Only class proxies are accepted here; an instance proxy falls through to the TypeError.
      if (arg == Py_None) return static_cast<host::Class*>(nullptr);
      if (PyObject_TypeCheck(arg, &ClassProxyType)) return reinterpret_cast<ClassProxy*>(arg)->cls;
      wrongType(index, t, "a class proxy or None", arg);
    case '^':
      if (arg == Py_None) return static_cast<void*>(nullptr);
      wrongType(index, t, "None (the bridge passes no other pointers)", arg);
    case '{': {
      StructShape shape;
      // A struct whose fields are not all doubles breaks out to the generic "cannot convert" error
      // at the end.
      if (!doubleStructShape(t.text, shape)) break;
      std::vector<double> numbers;
      // The count must match exactly. For CGRect, (0, 0, 10, 20) and ((0, 0), (10, 20)) each give
      // 4 and pass, but (0, 0, 10) gives 3 and raises TypeError.
      if (!flattenNumbers(arg, numbers, nesting(shape), shape.doubles()) || numbers.size() != shape.doubles()) {
        PyErr_Format(PyExc_TypeError,
                     "argument %zu (type \"%s\") must be a tuple of %zu numbers (nested or flat), not %R", index + 1,
                     t.text.c_str(), shape.doubles(), arg);
        throw PythonErrorSet{};
      }
      // Moving the unique_ptr into storage keeps its address, so p stays valid for as long as the
      // caller keeps storage.
      auto buffer = std::make_unique<double[]>(numbers.size());
      std::copy(numbers.begin(), numbers.end(), buffer.get());
      void* p = buffer.get();
      storage.push_back(std::move(buffer));
      return p;
    }
    default: break;
  }
  // Reached from the struct case's break and from default, that is, for codes this bridge does not
  // convert.
  PyErr_Format(PyExc_TypeError, "argument %zu: the bridge cannot convert type \"%s\"", index + 1, t.text.c_str());
  throw PythonErrorSet{};
}

PyObject* fromValue(const host::Value& v, const EncodedType& t) {
  // An empty Value reads as 0, so a void-like result given an integer or bool type becomes 0 or
  // False; doubles and pointers do not count as integers here.
  auto asInteger = [&]() -> std::optional<std::int64_t> {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (std::holds_alternative<std::monostate>(v)) return 0;
    return std::nullopt;
  };
  // Sets the TypeError and returns null, so each case can return its result directly.
  auto mismatch = [&]() -> PyObject* {
    PyErr_Format(PyExc_TypeError, "the operation returned %s where its type encoding says \"%s\"",
                 host::detail::describe(v).c_str(), t.text.c_str());
    return nullptr;
  };
  if (isIntegerCode(t.code)) {
    if (auto i = asInteger()) return PyLong_FromLongLong(*i);
    return mismatch();
  }
  switch (t.code) {
    // A 'v' result is None whatever v holds.
    case 'v': Py_RETURN_NONE;
    case 'B':
    case 'c':
      if (auto i = asInteger()) return PyBool_FromLong(*i != 0);
      return mismatch();
    case 'f':
    case 'd':
      // A double is used as it is; integers and bools are widened.
      if (auto* d = std::get_if<double>(&v)) return PyFloat_FromDouble(*d);
      if (auto i = asInteger()) return PyFloat_FromDouble(static_cast<double>(*i));
      return mismatch();
    case '*':
      if (auto* s = std::get_if<const char*>(&v)) {
        if (!*s) Py_RETURN_NONE;
        // Copies the bytes up to the first NUL into a new bytes object, so the result does not
        // depend on the returned pointer afterwards.
        return PyBytes_FromString(*s);
      }
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '@':
      if (auto* o = std::get_if<host::id>(&v)) return instanceProxy(*o);
      // A class returned under '@' still becomes a class proxy.
      if (auto* c = std::get_if<host::Class*>(&v)) return classProxy(*c);
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '#':
      if (auto* c = std::get_if<host::Class*>(&v)) return classProxy(*c);
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '^':
      if (auto* p = std::get_if<void*>(&v)) {
        if (!*p) Py_RETURN_NONE;
        // A non-null pointer comes back as its address in a Python int; null comes back as None.
        return PyLong_FromVoidPtr(*p);
      }
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '{': {
      // A struct comes back as a pointer to its doubles, copied here at once.
      StructShape shape;
      if (!doubleStructShape(t.text, shape)) break;
      auto* p = std::get_if<void*>(&v);
      // A struct result must arrive as a non-null pointer; anything else counts as a mismatch.
      if (!p || !*p) return mismatch();
      const double* d = static_cast<const double*>(*p);
      // Reads shape.doubles() doubles starting at p; d is passed by reference and advances one
      // double per field.
      return structTuple(shape, d);
    }
    default: break;
  }
  PyErr_Format(PyExc_TypeError, "the bridge cannot convert a result of type \"%s\"", t.text.c_str());
  return nullptr;
}

}  // namespace host::bridge
