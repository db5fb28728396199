#include "host/bridge/pyobjus.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/type_encoding.h"
#include "host/runtime/runtime.h"

namespace host::bridge {

namespace {

PyObject* g_objc_exception = nullptr;  // pyobjus.ObjcException

// ---- names ----------------------------------------------------------------

// "initWithFile_" -> "initWithFile:": each "_" stands for a ":".
std::string selectorForName(std::string_view name) {
  std::string sel(name);
  for (char& c : sel)
    if (c == '_') c = ':';
  return sel;
}

std::string nameForSelector(std::string_view sel) {
  std::string name(sel);
  for (char& c : name)
    if (c == ':') c = '_';
  return name;
}

// ---- proxies ----------------------------------------------------------------

struct ClassProxy {
  PyObject_HEAD host::Class* cls;
};

struct InstanceProxy {
  PyObject_HEAD host::id object;  // strong: the object lives as long as Python holds the proxy
};

// A selector bound to its receiver, made by attribute access and called like a method.
struct BoundSelector {
  PyObject_HEAD host::Value receiver;  // an id keeps the receiver alive with the bound selector
  const host::Method* method;
  bool class_operation;
};

extern PyTypeObject ClassProxyType;
extern PyTypeObject InstanceProxyType;
extern PyTypeObject BoundSelectorType;

// Class proxies are made once per class, so that autoclass gives the same object.
std::map<host::Class*, PyObject*>& classProxies() {
  static auto* m = new std::map<host::Class*, PyObject*>;
  return *m;
}

PyObject* classProxy(host::Class* cls) {
  if (!cls) Py_RETURN_NONE;
  auto& cache = classProxies();
  if (auto it = cache.find(cls); it != cache.end()) return Py_NewRef(it->second);
  auto* p = PyObject_New(ClassProxy, &ClassProxyType);
  if (!p) return nullptr;
  p->cls = cls;
  cache.emplace(cls, reinterpret_cast<PyObject*>(p));
  return Py_NewRef(reinterpret_cast<PyObject*>(p));  // one reference stays with the cache
}

PyObject* instanceProxy(host::id object) {
  if (!object) Py_RETURN_NONE;
  auto* p = PyObject_New(InstanceProxy, &InstanceProxyType);
  if (!p) return nullptr;
  new (&p->object) host::id(std::move(object));
  return reinterpret_cast<PyObject*>(p);
}

std::string className(host::Class* cls) { return cls ? cls->name() : std::string("(unregistered)"); }

// ---- conversions ------------------------------------------------------------

struct PythonErrorSet {};  // a Python exception is already set

// Lets go of a new reference however the scope ends.
class OwnedReference {
 public:
  explicit OwnedReference(PyObject* object) : object_(object) {}
  OwnedReference(const OwnedReference&) = delete;
  OwnedReference& operator=(const OwnedReference&) = delete;
  ~OwnedReference() { Py_XDECREF(object_); }
  PyObject* get() const { return object_; }

 private:
  PyObject* object_;
};

template <class T>
std::int64_t checkedInteger(PyObject* arg, std::size_t index, const EncodedType& t) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(arg, &overflow);
  if (v == -1 && PyErr_Occurred()) throw PythonErrorSet{};
  bool fits;
  if (overflow != 0) {
    fits = false;
  } else if constexpr (std::is_unsigned_v<T>) {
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

[[noreturn]] void wrongType(std::size_t index, const EncodedType& t, const char* wanted, PyObject* arg) {
  PyErr_Format(PyExc_TypeError, "argument %zu (type \"%s\") must be %s, not %s", index + 1, t.text.c_str(), wanted,
               Py_TYPE(arg)->tp_name);
  throw PythonErrorSet{};
}

// Struct arguments live here for the length of one call.
using StructStorage = std::vector<std::unique_ptr<double[]>>;

// How deep a struct's tuples go: 1 for a struct of doubles, 2 for one of such structs.
std::size_t nesting(const StructShape& shape) {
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
  if (PyFloat_Check(arg) || PyLong_Check(arg)) {
    double d = PyFloat_AsDouble(arg);
    if (d == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
    out.push_back(d);
    return out.size() <= most;
  }
  if (levels == 0 || (!PyTuple_Check(arg) && !PyList_Check(arg))) return false;
  OwnedReference items(PyList_Check(arg) ? PyList_AsTuple(arg) : Py_NewRef(arg));
  if (!items.get()) throw PythonErrorSet{};
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i)
    if (!flattenNumbers(PyTuple_GET_ITEM(items.get(), i), out, levels - 1, most)) return false;
  return true;
}

PyObject* structTuple(const StructShape& shape, const double*& d) {
  if (shape.fields.empty()) return PyFloat_FromDouble(*d++);
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(shape.fields.size()));
  if (!t) return nullptr;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    PyObject* item = structTuple(shape.fields[i], d);
    if (!item) {
      Py_DECREF(t);
      return nullptr;
    }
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
  if (std::char_traits<char>::length(data) != static_cast<std::size_t>(size)) {
    PyErr_Format(PyExc_ValueError, "argument %zu (type \"@\") holds a NUL byte", index + 1);
    throw PythonErrorSet{};
  }
  host::Class* strings = host::lookUpClass("NSString");
  if (!strings || !strings->classMethod("stringWithUTF8String:")) {
    PyErr_Format(PyExc_TypeError, "argument %zu (type \"@\"): no string class to hold text", index + 1);
    throw PythonErrorSet{};
  }
  const host::Value text(data);
  return host::send(host::Value(strings), "stringWithUTF8String:", std::span<const host::Value>(&text, 1));
}

// Python -> Value by the argument's type encoding. Borrowed text (bytes, str)
// stays valid while the call's argument tuple lives; structs live in storage.
host::Value toValue(PyObject* arg, std::size_t index, const EncodedType& t, StructStorage& storage) {
  switch (t.code) {
    case 'B':
      if (PyBool_Check(arg)) return arg == Py_True;
      if (PyLong_Check(arg)) return checkedInteger<std::int64_t>(arg, index, t) != 0;
      wrongType(index, t, "a bool", arg);
    case 'c':  // the platform's BOOL on some targets, a char elsewhere
      if (PyBool_Check(arg)) return arg == Py_True;
      if (PyLong_Check(arg)) return checkedInteger<signed char>(arg, index, t);
      wrongType(index, t, "a bool or an int", arg);
    case 's':
    case 'i':
    case 'l':
    case 'q':
    case 'C':
    case 'S':
    case 'I':
    case 'L':
    case 'Q':
      if (!PyLong_Check(arg)) wrongType(index, t, "an int", arg);
      switch (t.code) {
        case 's': return checkedInteger<short>(arg, index, t);
        case 'i': return checkedInteger<int>(arg, index, t);
        case 'C': return checkedInteger<unsigned char>(arg, index, t);
        case 'S': return checkedInteger<unsigned short>(arg, index, t);
        case 'I': return checkedInteger<unsigned int>(arg, index, t);
        case 'L':
        case 'Q': return checkedInteger<std::int64_t>(arg, index, t);
        default: return checkedInteger<std::int64_t>(arg, index, t);
      }
    case 'f':
    case 'd':
      if (PyFloat_Check(arg) || PyLong_Check(arg)) {
        double d = PyFloat_AsDouble(arg);
        if (d == -1.0 && PyErr_Occurred()) throw PythonErrorSet{};
        return d;
      }
      wrongType(index, t, "a float", arg);
    case '*': {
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
      if (arg == Py_None) return host::id();
      if (PyObject_TypeCheck(arg, &InstanceProxyType)) return reinterpret_cast<InstanceProxy*>(arg)->object;
      if (PyObject_TypeCheck(arg, &ClassProxyType)) return reinterpret_cast<ClassProxy*>(arg)->cls;
      if (PyUnicode_Check(arg) || PyBytes_Check(arg)) return stringObject(arg, index);
      wrongType(index, t, "an object proxy, str, bytes or None", arg);
    case '#':
      if (arg == Py_None) return static_cast<host::Class*>(nullptr);
      if (PyObject_TypeCheck(arg, &ClassProxyType)) return reinterpret_cast<ClassProxy*>(arg)->cls;
      wrongType(index, t, "a class proxy or None", arg);
    case '^':
      if (arg == Py_None) return static_cast<void*>(nullptr);
      wrongType(index, t, "None (the bridge passes no other pointers)", arg);
    case '{': {
      StructShape shape;
      if (!doubleStructShape(t.text, shape)) break;
      std::vector<double> numbers;
      if (!flattenNumbers(arg, numbers, nesting(shape), shape.doubles()) || numbers.size() != shape.doubles()) {
        PyErr_Format(PyExc_TypeError,
                     "argument %zu (type \"%s\") must be a tuple of %zu numbers (nested or flat), not %R", index + 1,
                     t.text.c_str(), shape.doubles(), arg);
        throw PythonErrorSet{};
      }
      auto buffer = std::make_unique<double[]>(numbers.size());
      std::copy(numbers.begin(), numbers.end(), buffer.get());
      void* p = buffer.get();
      storage.push_back(std::move(buffer));
      return p;
    }
    default: break;
  }
  PyErr_Format(PyExc_TypeError, "argument %zu: the bridge cannot convert type \"%s\"", index + 1, t.text.c_str());
  throw PythonErrorSet{};
}

// Value -> Python by the result's type encoding.
PyObject* fromValue(const host::Value& v, const EncodedType& t) {
  auto asInteger = [&]() -> std::optional<std::int64_t> {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (std::holds_alternative<std::monostate>(v)) return 0;
    return std::nullopt;
  };
  auto mismatch = [&]() -> PyObject* {
    PyErr_Format(PyExc_TypeError, "the operation returned %s where its type encoding says \"%s\"",
                 host::detail::describe(v).c_str(), t.text.c_str());
    return nullptr;
  };
  switch (t.code) {
    case 'v': Py_RETURN_NONE;
    case 'B':
    case 'c':
      if (auto i = asInteger()) return PyBool_FromLong(*i != 0);
      return mismatch();
    case 's':
    case 'i':
    case 'l':
    case 'q':
    case 'C':
    case 'S':
    case 'I':
    case 'L':
    case 'Q':
      if (auto i = asInteger()) return PyLong_FromLongLong(*i);
      return mismatch();
    case 'f':
    case 'd':
      if (auto* d = std::get_if<double>(&v)) return PyFloat_FromDouble(*d);
      if (auto i = asInteger()) return PyFloat_FromDouble(static_cast<double>(*i));
      return mismatch();
    case '*':
      if (auto* s = std::get_if<const char*>(&v)) {
        if (!*s) Py_RETURN_NONE;
        return PyBytes_FromString(*s);
      }
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '@':
      if (auto* o = std::get_if<host::id>(&v)) return instanceProxy(*o);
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
        return PyLong_FromVoidPtr(*p);
      }
      if (std::holds_alternative<std::monostate>(v)) Py_RETURN_NONE;
      return mismatch();
    case '{': {
      // A struct comes back as a pointer to its doubles, copied here at once.
      StructShape shape;
      if (!doubleStructShape(t.text, shape)) break;
      auto* p = std::get_if<void*>(&v);
      if (!p || !*p) return mismatch();
      const double* d = static_cast<const double*>(*p);
      return structTuple(shape, d);
    }
    default: break;
  }
  PyErr_Format(PyExc_TypeError, "the bridge cannot convert a result of type \"%s\"", t.text.c_str());
  return nullptr;
}

// ---- calls ------------------------------------------------------------------

PyObject* callMethod(const host::Value& receiver, const host::Method& m, PyObject* args);

PyObject* callSelector(BoundSelector* bound, PyObject* args, PyObject* kwargs) {
  const host::Method& m = *bound->method;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyErr_Format(PyExc_TypeError, "%s takes no keyword arguments", m.selector.c_str());
    return nullptr;
  }
  return callMethod(bound->receiver, m, args);
}

PyObject* callMethod(const host::Value& receiver, const host::Method& m, PyObject* args) {
  try {
    Signature sig = parseSignature(m.types);
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    std::size_t arity = host::selectorArity(m.selector);
    if (static_cast<std::size_t>(given) != arity) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu argument(s) (%zd given)", m.selector.c_str(), arity, given);
      return nullptr;
    }
    if (sig.args.size() != arity) {
      PyErr_Format(PyExc_TypeError,
                   "%s is registered with the type encoding \"%s\", which does not match its arguments",
                   m.selector.c_str(), m.types.c_str());
      return nullptr;
    }
    std::vector<host::Value> values;
    values.reserve(arity);
    StructStorage structs;
    for (std::size_t i = 0; i < arity; ++i)
      values.push_back(toValue(PyTuple_GET_ITEM(args, i), i, sig.args[i], structs));
    host::Value result = host::send(receiver, m.selector, values);
    return fromValue(result, sig.result);
  } catch (const PythonErrorSet&) {
    return nullptr;
  } catch (const host::UnrecognizedSelector& e) {
    PyErr_SetString(PyExc_AttributeError, e.what());
  } catch (const host::ArgumentTypeError& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const EncodingError& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    PyErr_Format(g_objc_exception, "%s raised: %s", m.selector.c_str(), e.what());
  } catch (...) {
    PyErr_Format(g_objc_exception, "%s raised an unknown exception", m.selector.c_str());
  }
  return nullptr;
}

PyObject* bindSelector(host::Value receiver, const host::Method* m, bool class_operation) {
  auto* b = PyObject_New(BoundSelector, &BoundSelectorType);
  if (!b) return nullptr;
  new (&b->receiver) host::Value(std::move(receiver));
  b->method = m;
  b->class_operation = class_operation;
  return reinterpret_cast<PyObject*>(b);
}

// Attribute look-up shared by both proxies: Python's own attributes first, then
// the receiver's operations by selector.
PyObject* getSelectorAttribute(PyObject* self, PyObject* name, host::Class* cls, host::Value receiver, bool of_class) {
  PyObject* attr = PyObject_GenericGetAttr(self, name);
  if (attr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return attr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return nullptr;
  std::string_view n(text, static_cast<std::size_t>(size));
  if (n.starts_with("__")) return nullptr;  // keep Python's own AttributeError
  PyErr_Clear();
  // A declared property reads as its value, as on the platform's bridge.
  if (!of_class && cls) {
    if (const host::Property* p = cls->property(n)) {
      // The class builder made sure that the getter is registered.
      const host::Method* getter = cls->instanceMethod(p->getter);
      PyObject* none = PyTuple_New(0);
      if (!none) return nullptr;
      PyObject* value = callMethod(receiver, *getter, none);
      Py_DECREF(none);
      return value;
    }
  }
  std::string sel = selectorForName(n);
  const host::Method* m = nullptr;
  if (cls) m = of_class ? cls->classMethod(sel) : cls->instanceMethod(sel);
  if (!m) {
    PyErr_Format(PyExc_AttributeError, "%s %s has no %s operation %s (from the name '%U')",
                 of_class ? "class" : "instance of", className(cls).c_str(), of_class ? "class" : "instance",
                 sel.c_str(), name);
    return nullptr;
  }
  return bindSelector(std::move(receiver), m, of_class);
}

PyObject* selectorNames(host::Class* cls, bool of_class) {
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  std::vector<std::string> seen;
  for (host::Class* c = cls; c; c = c->superclass()) {
    for (const host::Method& m : of_class ? c->classMethods() : c->instanceMethods()) {
      std::string n = nameForSelector(m.selector);
      if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
      seen.push_back(n);
      PyObject* s = PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size()));
      if (!s || PyList_Append(list, s) < 0) {
        Py_XDECREF(s);
        Py_DECREF(list);
        return nullptr;
      }
      Py_DECREF(s);
    }
  }
  return list;
}

// ---- ObjcClass --------------------------------------------------------------

PyObject* ClassProxy_getattro(PyObject* self, PyObject* name) {
  host::Class* cls = reinterpret_cast<ClassProxy*>(self)->cls;
  return getSelectorAttribute(self, name, cls, host::Value(cls), true);
}

PyObject* ClassProxy_repr(PyObject* self) {
  return PyUnicode_FromFormat("<ObjcClass %s>", className(reinterpret_cast<ClassProxy*>(self)->cls).c_str());
}

PyObject* ClassProxy_dir(PyObject* self, PyObject*) {
  return selectorNames(reinterpret_cast<ClassProxy*>(self)->cls, true);
}

PyObject* ClassProxy_name(PyObject* self, void*) {
  return PyUnicode_FromString(className(reinterpret_cast<ClassProxy*>(self)->cls).c_str());
}

// A class proxy pickles as the look-up that finds its class again: the engine
// keeps copies of its modules' globals (a desktop engine, as it runs here, does
// so of every module, the one that holds the movie overlay's class included).
PyObject* ClassProxy_reduce(PyObject* self, PyObject*) {
  PyObject* module = PyImport_ImportModule("pyobjus.pyobjus");
  PyObject* lookUp = module ? PyObject_GetAttrString(module, "autoclass") : nullptr;
  Py_XDECREF(module);
  if (!lookUp) return nullptr;
  return Py_BuildValue("(N(s))", lookUp, className(reinterpret_cast<ClassProxy*>(self)->cls).c_str());
}

PyMethodDef ClassProxy_methods[] = {
    {"__dir__", ClassProxy_dir, METH_NOARGS, nullptr},
    {"__reduce__", ClassProxy_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef ClassProxy_getset[] = {
    {"__name__", ClassProxy_name, nullptr, "the class's registered name", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- ObjcInstance -----------------------------------------------------------

void InstanceProxy_dealloc(PyObject* self) {
  auto* p = reinterpret_cast<InstanceProxy*>(self);
  host::id object = std::move(p->object);
  p->object.~shared_ptr();
  Py_TYPE(self)->tp_free(self);
  object.reset();  // the object's destructor may run here, after the proxy is gone
}

PyObject* InstanceProxy_getattro(PyObject* self, PyObject* name) {
  host::id object = reinterpret_cast<InstanceProxy*>(self)->object;
  return getSelectorAttribute(self, name, object->isa(), host::Value(object), false);
}

// Assigning a declared property calls its setter; nothing else can be assigned.
int InstanceProxy_setattro(PyObject* self, PyObject* name, PyObject* value) {
  host::id object = reinterpret_cast<InstanceProxy*>(self)->object;
  host::Class* cls = object->isa();
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) return -1;
  const host::Property* p = cls ? cls->property(text) : nullptr;
  if (!p) {
    PyErr_Format(PyExc_AttributeError, "instance of %s has no property %U to assign", className(cls).c_str(), name);
    return -1;
  }
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "property %U of %s cannot be deleted", name, className(cls).c_str());
    return -1;
  }
  const host::Method* setter = p->setter.empty() ? nullptr : cls->instanceMethod(p->setter);
  if (!setter) {
    PyErr_Format(PyExc_AttributeError, "property %U of %s is read-only", name, className(cls).c_str());
    return -1;
  }
  PyObject* args = PyTuple_Pack(1, value);
  if (!args) return -1;
  PyObject* result = callMethod(host::Value(object), *setter, args);
  Py_DECREF(args);
  if (!result) return -1;
  Py_DECREF(result);
  return 0;
}

PyObject* InstanceProxy_repr(PyObject* self) {
  auto* p = reinterpret_cast<InstanceProxy*>(self);
  return PyUnicode_FromFormat("<ObjcInstance of %s at %p>", className(p->object->isa()).c_str(), p->object.get());
}

PyObject* InstanceProxy_richcompare(PyObject* a, PyObject* b, int op) {
  if (!PyObject_TypeCheck(b, &InstanceProxyType) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  bool same = reinterpret_cast<InstanceProxy*>(a)->object == reinterpret_cast<InstanceProxy*>(b)->object;
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t InstanceProxy_hash(PyObject* self) {
  return _Py_HashPointer(reinterpret_cast<InstanceProxy*>(self)->object.get());
}

PyObject* InstanceProxy_dir(PyObject* self, PyObject*) {
  return selectorNames(reinterpret_cast<InstanceProxy*>(self)->object->isa(), false);
}

PyMethodDef InstanceProxy_methods[] = {
    {"__dir__", InstanceProxy_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- bound selectors --------------------------------------------------------

void BoundSelector_dealloc(PyObject* self) {
  auto* b = reinterpret_cast<BoundSelector*>(self);
  host::Value receiver = std::move(b->receiver);
  b->receiver.~Value();
  Py_TYPE(self)->tp_free(self);
}

PyObject* BoundSelector_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return callSelector(reinterpret_cast<BoundSelector*>(self), args, kwargs);
}

PyObject* BoundSelector_repr(PyObject* self) {
  auto* b = reinterpret_cast<BoundSelector*>(self);
  return PyUnicode_FromFormat("<ObjcMethod %s%s \"%s\">", b->class_operation ? "+" : "-", b->method->selector.c_str(),
                              b->method->types.c_str());
}

PyObject* BoundSelector_selector(PyObject* self, void*) {
  return PyUnicode_FromString(reinterpret_cast<BoundSelector*>(self)->method->selector.c_str());
}

PyObject* BoundSelector_signature(PyObject* self, void*) {
  return PyUnicode_FromString(reinterpret_cast<BoundSelector*>(self)->method->types.c_str());
}

PyGetSetDef BoundSelector_getset[] = {
    {"selector", BoundSelector_selector, nullptr, "the selector called", nullptr},
    {"signature", BoundSelector_signature, nullptr, "its type encoding", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject ClassProxyType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "pyobjus.ObjcClass";
  t.tp_basicsize = sizeof(ClassProxy);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "A class registered with the runtime; its class operations are attributes.";
  t.tp_getattro = ClassProxy_getattro;
  t.tp_repr = ClassProxy_repr;
  t.tp_methods = ClassProxy_methods;
  t.tp_getset = ClassProxy_getset;
  return t;
}();

PyTypeObject InstanceProxyType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "pyobjus.ObjcInstance";
  t.tp_basicsize = sizeof(InstanceProxy);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "An object of the runtime, held strongly; its instance operations are attributes.";
  t.tp_dealloc = InstanceProxy_dealloc;
  t.tp_getattro = InstanceProxy_getattro;
  t.tp_setattro = InstanceProxy_setattro;
  t.tp_repr = InstanceProxy_repr;
  t.tp_richcompare = InstanceProxy_richcompare;
  t.tp_hash = InstanceProxy_hash;
  t.tp_methods = InstanceProxy_methods;
  return t;
}();

PyTypeObject BoundSelectorType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "pyobjus.ObjcMethod";
  t.tp_basicsize = sizeof(BoundSelector);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "An operation bound to its receiver; calling it sends the selector.";
  t.tp_dealloc = BoundSelector_dealloc;
  t.tp_call = BoundSelector_call;
  t.tp_repr = BoundSelector_repr;
  t.tp_getset = BoundSelector_getset;
  return t;
}();

// ---- module -----------------------------------------------------------------

PyObject* autoclass(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* name = PyUnicode_Check(arg) ? PyUnicode_AsUTF8AndSize(arg, &size) : nullptr;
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
