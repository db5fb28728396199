/*
 * Keeps the process-wide class table and dispatches messages through it. The table is made on
 * first use with the root class in it, and one mutex guards it. ClassBuilder fills in a Class, and
 * commit() moves it into the table and clears the cache of nearest bases. Superclass links and
 * object classes (isa) are resolved lazily against the table. send looks the operation up along
 * the superclass chain and checks arity and arguments. It then applies the init-pending gate: the
 * base allocation in alloc marks an object, and only a successful initialiser clears the mark.
 */
#include "host/runtime/runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

namespace host {

namespace {

// The classes vector owns every Class, and the three maps point into it. Nothing here removes a
// class, so those pointers stay valid. Every container is read or written only with mutex held.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Class>> classes;
  std::map<std::string, Class*, std::less<>> by_name;
  std::unordered_map<std::type_index, Class*> by_type;
  // Unregistered C++ types, each with the class of its nearest registered base;
  // emptied when a class registers, since that class may be nearer.
  std::unordered_map<std::type_index, Class*> nearest;
};

// A function-local static is built once, even when several threads or static initialisers reach it
// first. The pointer is never deleted, so the table still works while static objects are being
// destroyed.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;  // lives for the process, like the platform's class table
    // The root class is put in directly, not through commit(). So no +load runs for it.
    std::unique_ptr<Class> root = ClassBuilder::rootClass();
    reg->by_name.emplace(root->name(), root.get());
    reg->by_type.emplace(typeid(NSObject), root.get());
    reg->classes.push_back(std::move(root));
    return reg;
  }();
  return *r;
}

// Builds the receiver text for UnrecognizedSelector messages.
std::string receiverName(const Value& receiver) {
  if (auto* c = std::get_if<Class*>(&receiver)) return *c ? "class " + (*c)->name() : "nil class";
  if (auto* o = std::get_if<id>(&receiver)) {
    if (!*o) return "nil";
    Class* cls = (*o)->isa();
    return cls ? "instance of " + cls->name() : "unregistered object";
  }
  return "non-object value";
}

}  // namespace

UnrecognizedSelector::UnrecognizedSelector(const std::string& receiver, std::string_view selector)
    : std::runtime_error("unrecognized selector " + std::string(selector) + " sent to " + receiver) {}

// For example, "init" gives 0, "initWithFile:" gives 1 and "set:value:" gives 2.
std::size_t selectorArity(std::string_view selector) {
  return static_cast<std::size_t>(std::count(selector.begin(), selector.end(), ':'));
}

// For example, "init", "initWithFile:" and "init:" are initialisers because the fifth character is
// not lower case, but "initials" is not.
bool isInitialiser(std::string_view selector) {
  if (!selector.starts_with("init")) return false;
  return selector.size() == 4 || !std::islower(static_cast<unsigned char>(selector[4]));
}

// The fast path is a lock-free acquire load that pairs with the release store in superclassLocked.
// When the superclass type is not registered yet, the result is null, and a later call tries
// again.
Class* Class::superclass() const {
  if (Class* resolved = superclass_.load(std::memory_order_acquire)) return resolved;
  if (super_type_ == std::type_index(typeid(void))) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return superclassLocked();
}

// The caller must hold the registry mutex. isa calls this while holding it, and calling
// superclass() there would lock the same std::mutex twice.
Class* Class::superclassLocked() const {
  Class* resolved = superclass_.load(std::memory_order_relaxed);
  if (resolved || super_type_ == std::type_index(typeid(void))) return resolved;
  const auto& by_type = registry().by_type;
  if (auto it = by_type.find(super_type_); it != by_type.end()) {
    resolved = it->second;
    superclass_.store(resolved, std::memory_order_release);
  }
  return resolved;
}

// The walk starts at this, so a class counts as a subclass of itself.
bool Class::isSubclassOf(const Class* other) const {
  for (const Class* c = this; c; c = c->superclass())
    if (c == other) return true;
  return false;
}

// The first match going up the chain wins, so a subclass's operation hides its base's. Within one
// class, the first one registered with a selector wins.
const Method* Class::instanceMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->superclass())
    for (const Method& m : c->instance_methods_)
      if (m.selector == selector) return &m;
  return nullptr;
}

const Method* Class::classMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->superclass())
    for (const Method& m : c->class_methods_)
      if (m.selector == selector) return &m;
  return nullptr;
}

const Property* Class::property(std::string_view name) const {
  for (const Class* c = this; c; c = c->superclass())
    for (const Property& p : c->properties_)
      if (p.name == name) return &p;
  return nullptr;
}

// Only the class's own factory counts. If the nearest factory belongs to a superclass (for
// example, T is abstract or cannot be default-constructed), the result is null instead of an
// object of the wrong C++ type.
id Class::allocate() const {
  for (const Class* c = this; c; c = c->superclass()) {
    if (c->factory_) {
      if (c != this) {
        std::fprintf(stderr, "runtime: class %s has no allocation of its own; cannot allocate it\n", name_.c_str());
        return nullptr;
      }
      return c->factory_();
    }
  }
  return nullptr;
}

Class* NSObject::isa() const {
  const std::type_index type = typeid(*this);
  Registry& r = registry();
  // One hold of the lock from the look-up to the cache entry: a class that
  // registers meanwhile would otherwise leave a base that is no longer the
  // nearest in the cache for good.
  std::lock_guard lock(r.mutex);
  // An exact type match comes first, then the cached nearest base.
  if (auto it = r.by_type.find(type); it != r.by_type.end()) return it->second;
  if (auto it = r.nearest.find(type); it != r.nearest.end()) return it->second;
  // The registered base deepest in the class tree is the nearest.
  Class* best = nullptr;
  std::size_t best_depth = 0;
  // The root's is_instance_ accepts every object and the root is always in classes, so best is
  // never null. Depth counts superclass links: the root is 0 and its direct subclass is 1. On a
  // tie, the strict > keeps the class registered first.
  for (auto& c : r.classes) {
    if (!c->is_instance_ || !c->is_instance_(*this)) continue;
    std::size_t depth = 0;
    // This uses superclassLocked because the lock is already held.
    for (const Class* s = c->superclassLocked(); s; s = s->superclassLocked()) ++depth;
    if (!best || depth > best_depth) best = c.get(), best_depth = depth;
  }
  r.nearest.emplace(type, best);
  return best;
}

Class* lookUpClass(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

Class* classForType(std::type_index type) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_type.find(type);
  return it == r.by_type.end() ? nullptr : it->second;
}

std::vector<Class*> allClasses() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<Class*> out;
  out.reserve(r.classes.size());
  for (auto& c : r.classes) out.push_back(c.get());
  return out;
}

Value send(const Value& receiver, std::string_view selector, std::span<const Value> args) {
  const Method* m = nullptr;
  NSObject* object = nullptr;
  // A nil Class* leaves m null and throws, unlike a nil object, which returns none. A receiver
  // holding some other value also throws.
  if (auto* c = std::get_if<Class*>(&receiver)) {
    if (*c) m = (*c)->classMethod(selector);
  } else if (auto* o = std::get_if<id>(&receiver)) {
    // A message to nil does nothing and gives nil, as on the platform.
    if (!*o) return Value();
    object = o->get();
    if (Class* cls = object->isa()) m = cls->instanceMethod(selector);
  }
  if (!m) throw UnrecognizedSelector(receiverName(receiver), selector);
  // Arity is checked only after the look-up, so an unknown selector is reported as
  // UnrecognizedSelector, not as an arity error.
  detail::checkArity(selector, selectorArity(selector), args.size());
  // Such an object's members may not be made yet, and the operation that takes
  // it would use them.
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto* arg = std::get_if<id>(&args[i]);
    if (arg && *arg && (*arg)->init_pending_.on.load(std::memory_order_acquire))
      throw ArgumentTypeError("argument " + std::to_string(i + 1) + " of " + std::string(selector) +
                              " is an object that no initialiser has succeeded on");
  }
  // Class receivers leave object null, so they always take this path.
  if (!object || !object->init_pending_.on.load(std::memory_order_acquire)) return m->imp(receiver, args);

  // "class" is answered even before an initialiser succeeds.
  if (selector == "class") return m->imp(receiver, args);
  if (!isInitialiser(selector)) return Value();
  // An initialiser that throws or gives nil leaves the object waiting.
  Value result = m->imp(receiver, args);
  // Both marks are cleared, because an initialiser may return a different object than its
  // receiver.
  if (auto* made = std::get_if<id>(&result); made && *made) {
    object->init_pending_.on.store(false, std::memory_order_release);
    (*made)->init_pending_.on.store(false, std::memory_order_release);
  }
  return result;
}

// This ignores the init-pending mark. A waiting object reports true for a selector that send would
// answer with none.
bool respondsToSelector(const Value& receiver, std::string_view selector) {
  if (auto* c = std::get_if<Class*>(&receiver)) return *c && (*c)->classMethod(selector);
  if (auto* o = std::get_if<id>(&receiver)) {
    Class* cls = *o ? (*o)->isa() : nullptr;
    return cls && cls->instanceMethod(selector);
  }
  return false;
}

id alloc(Class* cls) {
  if (!cls) return nullptr;
  // classMethod also finds an inherited allocWithZone:. The object it returns is never marked
  // pending, and a result that is not an object makes fromValue throw ArgumentTypeError.
  if (const Method* m = cls->classMethod("allocWithZone:")) {
    Value zone = static_cast<void*>(nullptr);
    return detail::fromValue<id>(m->imp(Value(cls), std::span<const Value>(&zone, 1)));
  }
  id fresh = cls->allocate();
  if (fresh) fresh->init_pending_.on.store(true, std::memory_order_release);
  return fresh;
}

id newObject(Class* cls) {
  id obj = alloc(cls);
  if (!obj) return nullptr;
  // init goes through send, so a successful init clears the pending mark.
  return detail::fromValue<id>(send(Value(obj), "init"));
}

id copy(const id& object) {
  if (!object) return nullptr;
  Value zone = static_cast<void*>(nullptr);
  // A class that does not register copyWithZone: makes this throw UnrecognizedSelector.
  return detail::fromValue<id>(send(Value(object), "copyWithZone:", std::span<const Value>(&zone, 1)));
}

namespace detail {

// Names a value's kind for ArgumentTypeError messages.
std::string describe(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(bool) const { return "a boolean"; }
    std::string operator()(std::int64_t) const { return "an integer"; }
    std::string operator()(double) const { return "a number"; }
    std::string operator()(const char*) const { return "a C string"; }
    std::string operator()(const id& o) const {
      if (!o) return "nil";
      Class* c = o->isa();
      return c ? "an instance of " + c->name() : "an object";
    }
    std::string operator()(Class* c) const { return c ? "the class " + c->name() : "a nil class"; }
    std::string operator()(void*) const { return "a pointer"; }
  };
  return std::visit(Visitor{}, v);
}

void checkArity(std::string_view selector, std::size_t want, std::size_t got) {
  if (want != got)
    throw ArgumentTypeError(std::string(selector) + " takes " + std::to_string(want) + " argument(s), got " +
                            std::to_string(got));
}

}  // namespace detail

ClassBuilder::ClassBuilder(std::string name, std::type_index type, std::type_index super_type) : cls_(new Class) {
  cls_->name_ = std::move(name);
  cls_->type_ = type;
  cls_->super_type_ = super_type;
}

// arity is the number of C++ parameters. A mismatch with the selector's colons fails here, at
// registration, not later at send. A duplicate selector is appended, and look-up finds the first
// one.
ClassBuilder& ClassBuilder::instanceImp(std::string selector, std::string types, Imp imp, std::size_t arity) {
  if (selectorArity(selector) != arity)
    throw std::logic_error("runtime: " + cls_->name_ + " " + selector + " registered with " + std::to_string(arity) +
                           " parameter(s)");
  cls_->instance_methods_.push_back(Method{std::move(selector), std::move(types), std::move(imp)});
  return *this;
}

ClassBuilder& ClassBuilder::classImp(std::string selector, std::string types, Imp imp, std::size_t arity) {
  if (selectorArity(selector) != arity)
    throw std::logic_error("runtime: +" + cls_->name_ + " " + selector + " registered with " + std::to_string(arity) +
                           " parameter(s)");
  cls_->class_methods_.push_back(Method{std::move(selector), std::move(types), std::move(imp)});
  return *this;
}

// For example, "title" gets getter "title" and setter "setTitle:". "R" clears the setter, and
// "GisOn" sets the getter to "isOn". The getter and setter must already be registered with this
// builder; inherited operations do not count.
ClassBuilder& ClassBuilder::property(std::string name, std::string attributes) {
  Property p{std::move(name), std::move(attributes), {}, {}};
  if (p.name.empty()) throw std::logic_error("runtime: " + cls_->name_ + " declares a property without a name");
  p.getter = p.name;
  p.setter = "set" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p.name[0])))) +
             p.name.substr(1) + ":";
  // Attributes are separated by ","; a type's quoted class name holds none.
  std::string_view rest = p.attributes;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view a = rest.substr(0, comma);
    if (a == "R")
      p.setter.clear();
    else if (a.starts_with('G'))
      p.getter = a.substr(1);
    else if (a.starts_with('S'))
      p.setter = a.substr(1);
    // After the last attribute, rest becomes empty, which ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  auto declared = [&](const std::string& sel) {
    return std::any_of(cls_->instance_methods_.begin(), cls_->instance_methods_.end(),
                       [&](const Method& m) { return m.selector == sel; });
  };
  if (!declared(p.getter) || (!p.setter.empty() && !declared(p.setter)))
    throw std::logic_error("runtime: " + cls_->name_ + " property " + p.name + " has no registered getter " + p.getter +
                           (p.setter.empty() ? "" : " or setter " + p.setter));
  cls_->properties_.push_back(std::move(p));
  return *this;
}

// On a duplicate name, cls_ is not moved, so the dropped class is freed together with the builder.
// nearest is cleared because the new class may be a nearer base for types already cached.
bool ClassBuilder::commit() {
  Class* cls = cls_.get();
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.by_name.count(cls->name_)) {
      std::fprintf(stderr, "runtime: class %s is registered twice; the second is dropped\n", cls->name_.c_str());
      return false;
    }
    r.by_name.emplace(cls->name_, cls);
    r.by_type.emplace(cls->type_, cls);
    r.nearest.clear();
    r.classes.push_back(std::move(cls_));
  }
  // +load runs once per class, as the platform runs it when the image loads.
  for (const Method& m : cls->class_methods_)
    if (m.selector == "load") m.imp(Value(cls), {});
  return true;
}

std::unique_ptr<Class> ClassBuilder::rootClass() {
  ClassBuilder b("NSObject", typeid(NSObject), typeid(void));
  b.cls_->factory_ = [] { return std::make_shared<NSObject>(); };
  b.cls_->is_instance_ = [](const NSObject&) { return true; };
  b.classImp(
      "alloc", "@16@0:8",
      [](const Value& self, std::span<const Value>) { return Value(alloc(std::get<Class*>(self))); }, 0);
  b.classImp(
      "new", "@16@0:8",
      [](const Value& self, std::span<const Value>) { return Value(newObject(std::get<Class*>(self))); }, 0);
  b.classImp(
      "class", "#16@0:8", [](const Value& self, std::span<const Value>) { return self; }, 0);
  b.instanceImp(
      "init", "@16@0:8", [](const Value& self, std::span<const Value>) { return self; }, 0);
  b.instanceImp(
      "class", "#16@0:8", [](const Value& self, std::span<const Value>) { return Value(std::get<id>(self)->isa()); },
      0);
  b.instanceImp(
      "copy", "@16@0:8", [](const Value& self, std::span<const Value>) { return Value(copy(std::get<id>(self))); }, 0);
  return std::move(b.cls_);
}

}  // namespace host
