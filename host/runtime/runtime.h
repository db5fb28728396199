// The class runtime: what the platform's object runtime gives the system.
//
// Classes are found by name, operations by selector with their type encodings;
// objects are reference counted (std::shared_ptr is the strong reference,
// std::weak_ptr the weak one). Nib loading, the script framework's module export
// and the Python bridge all find classes and operations through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace host {

class Class;
class NSObject;

using id = std::shared_ptr<NSObject>;
using weak_id = std::weak_ptr<NSObject>;

// A value passed to, or returned by, an operation called by selector. Which
// alternative an operation takes is given by its type encoding:
// "v" none, "B"/"c" bool, integers int64, "f"/"d" double, "*" C string,
// "@" object, "#" class, "^" any pointer.
using Value = std::variant<std::monostate, bool, std::int64_t, double, const char*, id, Class*, void*>;

// An operation's implementation: the receiver (an object, or the class for a
// class operation) and the arguments, one per ":" of the selector.
using Imp = std::function<Value(const Value& self, std::span<const Value> args)>;

struct Method {
  std::string selector;
  std::string types;  // the type encoding, e.g. "@24@0:8*16"
  Imp imp;
};

// A declared property: an attribute that the bridge reads through its getter
// and assigns through its setter, both registered operations of the class.
struct Property {
  std::string name;
  std::string attributes;  // the platform's attribute string, e.g. "Tq,R,N"
  std::string getter;      // "name", or the selector after "G"
  std::string setter;      // "setName:", or the selector after "S"; empty when read-only ("R")
};

// Raised when a receiver does not answer a selector.
class UnrecognizedSelector : public std::runtime_error {
 public:
  UnrecognizedSelector(const std::string& receiver, std::string_view selector);
};

// Raised when an argument does not have the type its operation takes.
class ArgumentTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Class {
 public:
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;
  const std::string& name() const { return name_; }
  // Resolved on first use: superclasses may register after their subclasses,
  // since static initialisers of different files run in no fixed order.
  Class* superclass() const;
  bool isSubclassOf(const Class* other) const;

  // Own operations, in registration order.
  const std::vector<Method>& instanceMethods() const { return instance_methods_; }
  const std::vector<Method>& classMethods() const { return class_methods_; }

  // Looked up in this class, then in its superclasses.
  const Method* instanceMethod(std::string_view selector) const;
  const Method* classMethod(std::string_view selector) const;
  // Looked up in this class, then in its superclasses; null when not declared.
  const Property* property(std::string_view name) const;

  // The base allocation: a fresh instance of this class, whatever allocWithZone:
  // a class may register (which is what alloc goes through).
  id allocate() const;

 private:
  friend class ClassBuilder;
  friend class NSObject;
  Class() = default;
  // With the class table's lock held: resolves superclass_ if it can.
  Class* superclassLocked() const;
  std::string name_;
  std::type_index super_type_ = typeid(void);
  // Written once, under the class table's lock; read without it.
  mutable std::atomic<Class*> superclass_{nullptr};
  std::function<id()> factory_;
  // Whether an object is of this class's C++ type or derives from it.
  std::function<bool(const NSObject&)> is_instance_;
  std::type_index type_ = typeid(void);
  std::vector<Method> instance_methods_;
  std::vector<Method> class_methods_;
  std::vector<Property> properties_;
};

// The root class. Every object the runtime hands out derives from it.
class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  virtual ~NSObject() = default;

  // The object's class: the registered class of its dynamic type, or of its
  // nearest registered base.
  Class* isa() const;

  // -init of the root class: returns the receiver.
  id init() { return shared_from_this(); }

  template <class T = NSObject>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 private:
  friend id alloc(Class* cls);
  friend Value send(const Value& receiver, std::string_view selector, std::span<const Value> args);

  // Set on a fresh instance made by +alloc until one of its initialisers
  // succeeds. On the platform such an object's fields are still zero, so its
  // operations do nothing; here its C++ members may not be ready either, so a
  // message other than an initialiser does nothing and gives zero. A copy of an
  // object starts out initialised.
  struct InitPending {
    std::atomic<bool> on{false};
    InitPending() = default;
    InitPending(const InitPending&) {}
    InitPending& operator=(const InitPending&) { return *this; }
  };
  InitPending init_pending_;
};

// Class look-up by name; null when no class of that name is registered.
Class* lookUpClass(std::string_view name);
// The registered class for a C++ type, or null.
Class* classForType(std::type_index type);
// Every registered class, in registration order.
std::vector<Class*> allClasses();

// Sends a message by selector. A receiver that is an object gets the instance
// operation, a Class* the class operation. Throws UnrecognizedSelector. An
// object from +alloc that no initialiser has yet succeeded on answers only its
// initialisers and "class"; any other message to it does nothing and gives none.
// Passed as an argument, such an object is refused with ArgumentTypeError.
Value send(const Value& receiver, std::string_view selector, std::span<const Value> args = {});

inline Value send(const Value& receiver, std::string_view selector, std::initializer_list<Value> args) {
  return send(receiver, selector, std::span<const Value>(args.begin(), args.size()));
}

// +alloc: goes through a class's allocWithZone: when it registers one; the base
// allocation's fresh instance waits for an initialiser (see send).
id alloc(Class* cls);
// +new: alloc, then init.
id newObject(Class* cls);
// -copy: goes through copyWithZone:, which a copyable class registers.
id copy(const id& object);

bool respondsToSelector(const Value& receiver, std::string_view selector);

// Converting between Values and C++ types, for registering typed operations.
namespace detail {

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {
  using element = T;
};

std::string describe(const Value& v);

// T is a plain type: parameters taken by reference are converted to a value
// that lives for the call.
template <class T>
T fromValue(const Value& v) {
  static_assert(!std::is_reference_v<T>);
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    throw ArgumentTypeError("expected a boolean, got " + describe(v));
  } else if constexpr (std::is_integral_v<U>) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<U>(*i);
    if (auto* b = std::get_if<bool>(&v)) return static_cast<U>(*b);
    throw ArgumentTypeError("expected an integer, got " + describe(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    if (auto* d = std::get_if<double>(&v)) return static_cast<U>(*d);
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<U>(*i);
    throw ArgumentTypeError("expected a number, got " + describe(v));
  } else if constexpr (std::is_same_v<U, const char*>) {
    if (auto* s = std::get_if<const char*>(&v)) return *s;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    throw ArgumentTypeError("expected a C string, got " + describe(v));
  } else if constexpr (std::is_same_v<U, Class*>) {
    if (auto* c = std::get_if<Class*>(&v)) return *c;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    throw ArgumentTypeError("expected a class, got " + describe(v));
  } else if constexpr (is_shared_ptr<U>::value) {
    using E = typename is_shared_ptr<U>::element;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    if (auto* o = std::get_if<id>(&v)) {
      if (!*o) return nullptr;
      if constexpr (std::is_same_v<E, NSObject>) {
        return *o;
      } else {
        if (auto t = std::dynamic_pointer_cast<E>(*o)) return t;
        throw ArgumentTypeError("expected an object of another class, got " + describe(v));
      }
    }
    throw ArgumentTypeError("expected an object, got " + describe(v));
  } else if constexpr (std::is_pointer_v<U>) {
    if (auto* p = std::get_if<void*>(&v)) return static_cast<U>(*p);
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    throw ArgumentTypeError("expected a pointer, got " + describe(v));
  } else {
    static_assert(sizeof(U) == 0, "no conversion from Value to this type");
  }
}

template <class T>
Value toValue(T&& x) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return x;
  } else if constexpr (std::is_same_v<U, bool>) {
    return Value(x);
  } else if constexpr (std::is_integral_v<U>) {
    return Value(static_cast<std::int64_t>(x));
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value(static_cast<double>(x));
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return Value(static_cast<const char*>(x));
  } else if constexpr (std::is_same_v<U, Class*>) {
    return Value(x);
  } else if constexpr (is_shared_ptr<U>::value) {
    return Value(id(std::forward<T>(x)));
  } else if constexpr (std::is_pointer_v<U>) {
    return Value(static_cast<void*>(const_cast<std::remove_const_t<std::remove_pointer_t<U>>*>(x)));
  } else {
    static_assert(sizeof(U) == 0, "no conversion from this type to Value");
  }
}

template <class F, class... Args, std::size_t... I>
Value invoke(const F& f, std::span<const Value> args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<std::invoke_result_t<F, Args...>>) {
    std::invoke(f, fromValue<std::remove_cvref_t<Args>>(args[I])...);
    return Value();
  } else {
    return toValue(std::invoke(f, fromValue<std::remove_cvref_t<Args>>(args[I])...));
  }
}

void checkArity(std::string_view selector, std::size_t want, std::size_t got);

}  // namespace detail

// Builds and registers one class. Registration normally happens from a static
// initialiser next to the class:
//
//   static const bool registered = host::ClassBuilder::make<VideoPlayer>("VideoPlayer")
//       .method("initWithFile:", "@24@0:8*16", &VideoPlayer::initWithFile)
//       .commit();
//
// commit() calls the class operation "load" once, as the platform does when it
// loads the image, if the class registers one.
class ClassBuilder {
 public:
  // A class for C++ type T (default-constructed by the base allocation), with the
  // registered class of type Super as its superclass.
  template <class T, class Super = NSObject>
  static ClassBuilder make(std::string name) {
    static_assert(std::is_base_of_v<NSObject, T>);
    ClassBuilder b(std::move(name), typeid(T),
                   std::is_same_v<Super, T> ? std::type_index(typeid(void)) : std::type_index(typeid(Super)));
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      b.cls_->factory_ = [] { return id(std::make_shared<T>()); };
    }
    b.cls_->is_instance_ = [](const NSObject& o) { return dynamic_cast<const T*>(&o) != nullptr; };
    return b;
  }

  // An instance operation from a member function of T or of one of its bases.
  template <class T, class R, class... Args>
  ClassBuilder& method(std::string selector, std::string types, R (T::*fn)(Args...)) {
    return memberMethod<T, R, Args...>(std::move(selector), std::move(types), fn);
  }
  template <class T, class R, class... Args>
  ClassBuilder& method(std::string selector, std::string types, R (T::*fn)(Args...) const) {
    return memberMethod<T, R, Args...>(std::move(selector), std::move(types), fn);
  }

  // A class operation from a plain function (the class itself is not passed).
  template <class R, class... Args>
  ClassBuilder& classMethod(std::string selector, std::string types, R (*fn)(Args...)) {
    return classImp(
        std::move(selector), std::move(types),
        [fn](const Value&, std::span<const Value> args) {
          return detail::invoke<R (*)(Args...), Args...>(fn, args, std::index_sequence_for<Args...>{});
        },
        sizeof...(Args));
  }

  // Declares a property over operations registered with this builder; its
  // attributes in the platform's form ("T@\"NSString\",&,N", "TB,R,N").
  ClassBuilder& property(std::string name, std::string attributes);

  // Raw operations, for callers that convert by themselves.
  ClassBuilder& instanceImp(std::string selector, std::string types, Imp imp, std::size_t arity);
  ClassBuilder& classImp(std::string selector, std::string types, Imp imp, std::size_t arity);

  // Registers the class and returns true. A second class of the same name
  // replaces nothing: it is reported on standard error and dropped.
  bool commit();

  // The root class NSObject, made once by the class table itself.
  static std::unique_ptr<Class> rootClass();

 private:
  ClassBuilder(std::string name, std::type_index type, std::type_index super_type);

  // A member function of T (const or not) bound to the receiver.
  template <class T, class R, class... Args, class Fn>
  ClassBuilder& memberMethod(std::string selector, std::string types, Fn fn) {
    return instanceImp(
        std::move(selector), std::move(types),
        [fn](const Value& self, std::span<const Value> args) {
          auto obj = detail::fromValue<std::shared_ptr<T>>(self);
          if (!obj) return Value();
          auto bound = [&](Args... a) -> R { return ((*obj).*fn)(std::forward<Args>(a)...); };
          return detail::invoke<decltype(bound), Args...>(bound, args, std::index_sequence_for<Args...>{});
        },
        sizeof...(Args));
  }

  std::unique_ptr<Class> cls_;
};

// Number of ":" in a selector: how many arguments it takes.
std::size_t selectorArity(std::string_view selector);

// Whether a selector names an initialiser: "init", or "init" followed by a
// word that does not go on in lower case ("initWithFile:", not "initials").
bool isInitialiser(std::string_view selector);

}  // namespace host
