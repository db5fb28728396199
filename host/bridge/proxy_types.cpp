/*
 * Implements the three Python proxy types and the path of a call from Python into the runtime.
 * Attribute access on a class or instance proxy tries Python's own attributes first, then, for
 * instances, a declared property, then an operation found by turning the name into a selector,
 * which it returns bound to its receiver. Calling a bound operation checks the argument count,
 * converts each argument, sends the selector and converts the result back. Class proxies are
 * cached per class for good; instance proxies are made afresh and compare by the object they hold.
 */
#include "host/bridge/proxy_types.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "host/bridge/pickling.h"
#include "host/bridge/selector_names.h"
#include "host/bridge/type_encoding.h"
#include "host/bridge/value_conversion.h"

namespace host::bridge {

// Null until PyInit_pyobjus creates it; callMethod raises it for C++ exceptions that map to no
// built-in Python error.
PyObject* g_objc_exception = nullptr;

namespace {

// A selector bound to its receiver, made by attribute access and called like a method.
struct BoundSelector {
  // Placement-constructed in bindSelector and destroyed by hand in BoundSelector_dealloc, since
  // PyObject_New runs no C++ constructors.
  PyObject_HEAD host::Value receiver;  // an id keeps the receiver alive with the bound selector
  // The method found by the class's look-up, held by pointer and not copied.
  const host::Method* method;
  bool class_operation;
};

// Class proxies are made once per class, so that autoclass gives the same object.
std::map<host::Class*, PyObject*>& classProxies() {
  // Never freed, and nothing removes entries, so each cached class proxy keeps one reference and
  // is never deallocated.
  static auto* m = new std::map<host::Class*, PyObject*>;
  return *m;
}

// ---- calls ------------------------------------------------------------------

PyObject* callMethod(const host::Value& receiver, const host::Method& m, PyObject* args);

PyObject* callSelector(BoundSelector* bound, PyObject* args, PyObject* kwargs) {
  const host::Method& m = *bound->method;
  // An empty keyword dict is allowed; any keyword at all is a TypeError.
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
    // The count is checked against the selector's arity before the encoding's, so a wrong call and
    // a wrong registration get different messages; for "v16@0:8" sig.args is empty, so a selector
    // of arity one fails the second check.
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
    // Declared before the conversions and kept until send returns, so whatever toValue stores in
    // it outlives the call.
    StructStorage structs;
    for (std::size_t i = 0; i < arity; ++i)
      values.push_back(toValue(PyTuple_GET_ITEM(args, i), i, sig.args[i], structs));
    host::Value result = host::send(receiver, m.selector, values);
    return fromValue(result, sig.result);
  } catch (const PythonErrorSet&) {
    // Returns without setting an error, unlike the handlers below, which each set one.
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
  // Python's own attributes, such as __dir__, __reduce__ and __name__, win over operations; only
  // an AttributeError falls through.
  PyObject* attr = PyObject_GenericGetAttr(self, name);
  if (attr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return attr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return nullptr;
  std::string_view n(text, static_cast<std::size_t>(size));
  // Dunder names never become selectors, so Python's probes for protocol methods are not sent to
  // the runtime.
  if (n.starts_with("__")) return nullptr;  // keep Python's own AttributeError
  PyErr_Clear();
  // A declared property reads as its value, as on the platform's bridge.
  if (!of_class && cls) {
    if (const host::Property* p = cls->property(n)) {
      // The class builder made sure that the getter is registered.
      const host::Method* getter = cls->instanceMethod(p->getter);
      PyObject* none = PyTuple_New(0);
      if (!none) return nullptr;
      // The getter is called like any operation, with an empty tuple, so its result is converted
      // by its own encoding.
      PyObject* value = callMethod(receiver, *getter, none);
      Py_DECREF(none);
      return value;
    }
  }
  // "initWithFile_" becomes "initWithFile:" here; a null cls finds no method and the error names
  // "(unregistered)".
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

// dir() lists operation names only, walking from the class up its superclasses; a name overridden
// lower down is listed once.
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
  // Class operations are sent to the class itself, wrapped as the receiver value.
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

// __reduce__ lets class proxies pickle through autoclass by name.
PyMethodDef ClassProxy_methods[] = {
    {"__dir__", ClassProxy_dir, METH_NOARGS, nullptr},
    {"__reduce__", reduceClassProxy, METH_NOARGS, nullptr},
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
  // The id was placement-constructed, so its destructor is run by hand before tp_free releases the
  // memory.
  p->object.~shared_ptr();
  Py_TYPE(self)->tp_free(self);
  object.reset();  // the object's destructor may run here, after the proxy is gone
}

PyObject* InstanceProxy_getattro(PyObject* self, PyObject* name) {
  // Never null, since instanceProxy returns None for a null object; the copy keeps the object
  // alive through the look-up.
  host::id object = reinterpret_cast<InstanceProxy*>(self)->object;
  return getSelectorAttribute(self, name, object->isa(), host::Value(object), false);
}

// Assigning a declared property calls its setter; nothing else can be assigned.
int InstanceProxy_setattro(PyObject* self, PyObject* name, PyObject* value) {
  host::id object = reinterpret_cast<InstanceProxy*>(self)->object;
  host::Class* cls = object->isa();
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) return -1;
  // Looked up by the attribute's own name, without the '_' to ':' translation that operations get.
  const host::Property* p = cls ? cls->property(text) : nullptr;
  // Checked before deletion, so deleting a name that is no property reports a missing property
  // rather than a failed delete.
  if (!p) {
    PyErr_Format(PyExc_AttributeError, "instance of %s has no property %U to assign", className(cls).c_str(), name);
    return -1;
  }
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "property %U of %s cannot be deleted", name, className(cls).c_str());
    return -1;
  }
  // An empty setter name or one with no registered method makes the property read-only.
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
  // Shows the wrapped object's address, so proxies of one object print the same.
  return PyUnicode_FromFormat("<ObjcInstance of %s at %p>", className(p->object->isa()).c_str(), p->object.get());
}

PyObject* InstanceProxy_richcompare(PyObject* a, PyObject* b, int op) {
  // Only == and != against another instance proxy are answered; ordering and other types get
  // NotImplemented.
  if (!PyObject_TypeCheck(b, &InstanceProxyType) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  // Compares the wrapped object pointers, not the proxies.
  bool same = reinterpret_cast<InstanceProxy*>(a)->object == reinterpret_cast<InstanceProxy*>(b)->object;
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t InstanceProxy_hash(PyObject* self) {
  // Hashes the same pointer that equality compares, so equal proxies hash equal and can share a
  // dict key.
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
  // As for instances, the receiver is released only when this local goes out of scope, after
  // tp_free.
  host::Value receiver = std::move(b->receiver);
  b->receiver.~Value();
  Py_TYPE(self)->tp_free(self);
}

PyObject* BoundSelector_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return callSelector(reinterpret_cast<BoundSelector*>(self), args, kwargs);
}

PyObject* BoundSelector_repr(PyObject* self) {
  auto* b = reinterpret_cast<BoundSelector*>(self);
  // For example <ObjcMethod -postFinishLaunch "v16@0:8">; '+' marks a class operation.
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

// What the three types share; each sets its own slots.
PyTypeObject typeObject(const char* name, std::size_t size, const char* doc) {
  // Fields not set here stay zero; without Py_TPFLAGS_BASETYPE none of the types can be subclassed
  // in Python.
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = name;
  t.tp_basicsize = static_cast<Py_ssize_t>(size);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = doc;
  return t;
}

}  // namespace

PyObject* classProxy(host::Class* cls) {
  if (!cls) Py_RETURN_NONE;
  auto& cache = classProxies();
  // Each hit hands out a new reference; the cache's own is never given up.
  if (auto it = cache.find(cls); it != cache.end()) return Py_NewRef(it->second);
  auto* p = PyObject_New(ClassProxy, &ClassProxyType);
  if (!p) return nullptr;
  p->cls = cls;
  cache.emplace(cls, reinterpret_cast<PyObject*>(p));
  return Py_NewRef(reinterpret_cast<PyObject*>(p));  // one reference stays with the cache
}

PyObject* instanceProxy(host::id object) {
  if (!object) Py_RETURN_NONE;
  // A fresh proxy per call, so one object can have many proxies; equality and hashing go by the
  // object.
  auto* p = PyObject_New(InstanceProxy, &InstanceProxyType);
  if (!p) return nullptr;
  new (&p->object) host::id(std::move(object));
  return reinterpret_cast<PyObject*>(p);
}

std::string className(host::Class* cls) { return cls ? cls->name() : std::string("(unregistered)"); }

PyTypeObject ClassProxyType = [] {
  PyTypeObject t = typeObject("pyobjus.ObjcClass", sizeof(ClassProxy),
                              "A class registered with the runtime; its class operations are attributes.");
  t.tp_getattro = ClassProxy_getattro;
  t.tp_repr = ClassProxy_repr;
  t.tp_methods = ClassProxy_methods;
  t.tp_getset = ClassProxy_getset;
  return t;
}();

PyTypeObject InstanceProxyType = [] {
  PyTypeObject t = typeObject("pyobjus.ObjcInstance", sizeof(InstanceProxy),
                              "An object of the runtime, held strongly; its instance operations are attributes.");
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
  PyTypeObject t = typeObject("pyobjus.ObjcMethod", sizeof(BoundSelector),
                              "An operation bound to its receiver; calling it sends the selector.");
  t.tp_dealloc = BoundSelector_dealloc;
  t.tp_call = BoundSelector_call;
  t.tp_repr = BoundSelector_repr;
  t.tp_getset = BoundSelector_getset;
  return t;
}();

}  // namespace host::bridge
