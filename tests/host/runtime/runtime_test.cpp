/*
 * Tests the object runtime through a few classes that are registered when the namespace-scope
 * initialiser runs, before any test. It covers lookup by name, messages whose values are checked
 * against each method's type string, and inherited methods and allocation. It also covers a
 * class's own allocWithZone:, the exceptions thrown for unknown selectors and bad arguments, and
 * objects from +alloc that no initialiser has succeeded on. Further tests check property selectors
 * parsed from attribute strings and some Foundation path and collection helpers.
 */
#include "host/runtime/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "host/foundation/foundation.h"

namespace {

using host::Value;

// Counter's +load adds one here. Registration runs it, and the first test expects the count to be
// exactly 1.
int loads = 0;

class Counter : public host::NSObject {
 public:
  // Returning self lets the test check that send hands back the very object it was sent to.
  host::id initWithStart(std::int64_t start) {
    value = start;
    return self();
  }
  std::int64_t add(std::int64_t n) { return value += n; }
  const char* label() const { return "counter"; }
  // A null name answers false instead of building a string from it.
  bool takesName(const char* name) { return name && std::string(name) == "x"; }
  // A nil argument arrives as an empty pointer and yields −1.
  std::int64_t lengthOf(const std::shared_ptr<host::NSString>& text) { return text ? text->length() : -1; }
  static void load() { ++loads; }
  static std::int64_t twice(std::int64_t n) { return 2 * n; }
  std::int64_t value = 0;
};

class SubCounter : public Counter {};

class Single : public host::NSObject {};
host::id the_single;
// Creates one instance on the first allocation and returns it for every later one. This is why
// alloc, newObject and "new" on Single all yield the same pointer.
host::Value singleAlloc(void*) {
  if (!the_single) the_single = host::lookUpClass("Single")->allocate();
  return the_single;
}

// Its member exists only once an initialiser has made it.
class Fragile : public host::NSObject {
 public:
  // The throw comes before size_ is made, so a failed call leaves size_ null.
  host::id initWithSize(std::int64_t size) {
    if (size < 0) throw std::invalid_argument("initWithSize: takes no negative size");
    size_ = std::make_unique<std::int64_t>(size);
    return self();
  }
  // size and grow dereference size_ with no check. The tests show the runtime answers nothing for
  // them until initWithSize: has succeeded.
  std::int64_t size() const { return *size_; }
  void grow() { ++*size_; }
  std::int64_t sizeOf(const std::shared_ptr<Fragile>& other) const { return other ? other->size() : -1; }

 private:
  std::unique_ptr<std::int64_t> size_;
};

// Neither is registered: they answer as their nearest registered base.
class UnlistedCounter : public SubCounter {};
// The nearest registered base here is NSObject, so Counter's methods are unknown to this class.
class UnlistedObject : public host::NSObject {};

// The commits are chained with &&, so the chain stops at the first commit that returns false and
// registered is then false.
const bool registered =
    host::ClassBuilder::make<Fragile>("Fragile")
        .method("initWithSize:", "@24@0:8q16", &Fragile::initWithSize)
        .method("size", "q16@0:8", &Fragile::size)
        .method("grow", "v16@0:8", &Fragile::grow)
        .method("sizeOf:", "q24@0:8@16", &Fragile::sizeOf)
        .commit() &&
    host::ClassBuilder::make<Counter>("Counter")
        .method("initWithStart:", "@24@0:8q16", &Counter::initWithStart)
        .method("add:", "q24@0:8q16", &Counter::add)
        .method("label", "*16@0:8", &Counter::label)
        .method("takesName:", "B24@0:8*16", &Counter::takesName)
        .method("lengthOf:", "q24@0:8@16", &Counter::lengthOf)
        .classMethod("load", "v16@0:8", &Counter::load)
        .classMethod("twice:", "q24@0:8q16", &Counter::twice)
        .commit() &&
    host::ClassBuilder::make<SubCounter, Counter>("SubCounter").commit() &&
    host::ClassBuilder::make<Single>("Single").classMethod("allocWithZone:", "@24@0:8^v16", &singleAlloc).commit();

TEST(Runtime, ClassesByNameWithTheirOperations) {
  host::Class* cls = host::lookUpClass("Counter");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->superclass(), host::lookUpClass("NSObject"));
  EXPECT_EQ(host::lookUpClass("NoSuchClass"), nullptr);
  // +load runs exactly once, at registration before the tests, so this test depends on no other
  // test registering Counter again.
  EXPECT_EQ(loads, 1) << "+load runs once, at registration";

  host::id obj = host::alloc(cls);
  Value inited = host::send(obj, "initWithStart:", {std::int64_t{40}});
  ASSERT_EQ(std::get<host::id>(inited), obj);
  EXPECT_EQ(std::get<std::int64_t>(host::send(obj, "add:", {std::int64_t{2}})), 42);
  EXPECT_STREQ(std::get<const char*>(host::send(obj, "label")), "counter");
  // A C string literal is passed as a const char* argument.
  EXPECT_TRUE(std::get<bool>(host::send(obj, "takesName:", {"x"})));
  EXPECT_EQ(std::get<std::int64_t>(host::send(cls, "twice:", {std::int64_t{21}})), 42);
  // A parameter taken by reference gets an object that lives for the call.
  EXPECT_EQ(std::get<std::int64_t>(host::send(obj, "lengthOf:", {host::id(host::NSString::make("four"))})), 4);
  EXPECT_EQ(std::get<std::int64_t>(host::send(obj, "lengthOf:", {host::id()})), -1);
  EXPECT_EQ(obj->isa(), cls);
  // The type string is stored exactly as it was given to method().
  EXPECT_EQ(cls->instanceMethod("add:")->types, "q24@0:8q16");
}

TEST(Runtime, SubclassesInheritOperationsAndAllocation) {
  host::Class* sub = host::lookUpClass("SubCounter");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->isSubclassOf(host::lookUpClass("Counter")));
  host::id obj = host::newObject(sub);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->isa(), sub);
  EXPECT_EQ(std::get<std::int64_t>(host::send(obj, "add:", {std::int64_t{5}})), 5);
  // alloc reaches the class's own allocation through the root class's operation.
  host::id viaSelector = std::get<host::id>(host::send(sub, "alloc"));
  EXPECT_EQ(viaSelector->isa(), sub);
}

TEST(Runtime, AllocationThatAClassOverridesYieldsItsObject) {
  host::Class* cls = host::lookUpClass("Single");
  host::id a = host::alloc(cls);
  host::id b = host::newObject(cls);
  // Both allocation paths go through singleAlloc, so they return the same object.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::get<host::id>(host::send(cls, "new")), a);
}

TEST(Runtime, FailuresAreExceptionsNotCrashes) {
  host::id obj = host::newObject(host::lookUpClass("Counter"));
  EXPECT_THROW(host::send(obj, "noSuchOperation"), host::UnrecognizedSelector);
  // A string where an integer is expected, and a missing argument, both throw ArgumentTypeError
  // rather than converting the value or treating it as zero.
  EXPECT_THROW(host::send(obj, "add:", {"text"}), host::ArgumentTypeError);
  EXPECT_THROW(host::send(obj, "add:", {}), host::ArgumentTypeError);
  EXPECT_THROW(host::copy(obj), host::UnrecognizedSelector) << "a class that cannot copy says so";
  // A message to nil does nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host::send(host::id(), "add:", {std::int64_t{1}})));
}

TEST(Runtime, AnUnregisteredSubclassAnswersAsItsNearestRegisteredBase) {
  host::id counter = std::make_shared<UnlistedCounter>();
  // An unregistered class resolves to its nearest registered base for isa, method lookup and
  // "class".
  EXPECT_EQ(counter->isa(), host::lookUpClass("SubCounter"));
  EXPECT_EQ(std::get<std::int64_t>(host::send(counter, "add:", {std::int64_t{3}})), 3);
  EXPECT_EQ(std::get<host::Class*>(host::send(counter, "class")), host::lookUpClass("SubCounter"));
  host::id plain = std::make_shared<UnlistedObject>();
  EXPECT_EQ(plain->isa(), host::lookUpClass("NSObject"));
  EXPECT_THROW(host::send(plain, "add:", {std::int64_t{1}}), host::UnrecognizedSelector);
  // classForType matches the exact type only and does not walk up to a base.
  EXPECT_EQ(host::classForType(typeid(UnlistedCounter)), nullptr) << "the look-up by type stays exact";
}

TEST(Runtime, InitialisersAreNamedByTheirFirstWord) {
  // "init" must be followed by nothing, a colon or an upper-case letter, as the no cases show:
  // "initials" and "initialize" fail, and so does "Init".
  for (const char* yes : {"init", "initWithFile:", "init:", "initWithBundleURL:moduleName:"})
    EXPECT_TRUE(host::isInitialiser(yes)) << yes;
  for (const char* no : {"initials", "initialize", "in", "reinit", "Init", ""})
    EXPECT_FALSE(host::isInitialiser(no)) << no;
}

// As on the platform, where such an object's fields are zero: its operations do
// nothing until an initialiser succeeds, and they never reach members not yet made.
TEST(Runtime, AnObjectNoInitialiserSucceededOnDoesNothing) {
  host::Class* cls = host::lookUpClass("Fragile");
  host::id fresh = host::alloc(cls);
  // A method sent before initialisation yields monostate, just as a message to nil does.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host::send(fresh, "size")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host::send(fresh, "grow")));
  EXPECT_EQ(std::get<host::Class*>(host::send(fresh, "class")), cls);
  // Even while the method is skipped, a wrong argument count still throws.
  EXPECT_THROW(host::send(fresh, "grow", {std::int64_t{1}}), host::ArgumentTypeError) << "the arity still counts";
  EXPECT_THROW(host::send(fresh, "noSuchOperation"), host::UnrecognizedSelector);

  EXPECT_THROW(host::send(fresh, "initWithSize:", {std::int64_t{-1}}), std::invalid_argument);
  // A failed initialiser leaves the object uninitialised.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host::send(fresh, "size"))) << "a failed initialiser made nothing";

  EXPECT_EQ(std::get<host::id>(host::send(fresh, "initWithSize:", {std::int64_t{4}})), fresh);
  host::send(fresh, "grow");
  // Worked through: 4, then grow makes it 5.
  EXPECT_EQ(std::get<std::int64_t>(host::send(fresh, "size")), 5);

  // Objects made otherwise than by +alloc are ready as they are.
  host::id made = std::make_shared<Counter>();
  // make_shared and newObject both give objects that are ready at once. Only an object from +alloc
  // waits for an initialiser.
  EXPECT_EQ(std::get<std::int64_t>(host::send(made, "add:", {std::int64_t{2}})), 2);
  host::id viaNew = host::newObject(host::lookUpClass("Counter"));
  EXPECT_EQ(std::get<std::int64_t>(host::send(viaNew, "add:", {std::int64_t{2}})), 2);
  host::id viaSelector = std::get<host::id>(host::send(host::lookUpClass("Counter"), "alloc"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host::send(viaSelector, "add:", {std::int64_t{2}})));
}

TEST(Runtime, AnObjectNoInitialiserSucceededOnIsRefusedAsAnArgument) {
  host::Class* cls = host::lookUpClass("Fragile");
  host::id made = host::alloc(cls);
  host::send(made, "initWithSize:", {std::int64_t{3}});
  host::id fresh = host::alloc(cls);
  // An uninitialised object passed as an argument is refused, whichever object receives the
  // message.
  EXPECT_THROW(host::send(made, "sizeOf:", {fresh}), host::ArgumentTypeError);
  EXPECT_THROW(host::send(fresh, "sizeOf:", {fresh}), host::ArgumentTypeError) << "whatever the receiver";
  EXPECT_THROW(host::send(fresh, "initWithSize:", {std::int64_t{-1}}), std::invalid_argument);
  EXPECT_THROW(host::send(made, "sizeOf:", {fresh}), host::ArgumentTypeError) << "nor once an initialiser failed";

  host::send(fresh, "initWithSize:", {std::int64_t{2}});
  // Once initialised with size 2, the same object is accepted as an argument and 2 comes back.
  EXPECT_EQ(std::get<std::int64_t>(host::send(made, "sizeOf:", {fresh})), 2);
  EXPECT_EQ(std::get<std::int64_t>(host::send(made, "sizeOf:", {host::id()})), -1) << "nil is no such object";
}

// Properties: their getter and setter selectors from the attribute string.
class Gauge : public host::NSObject {
 public:
  std::int64_t level() const { return 3; }
  void setLevel(std::int64_t) {}
  bool isOn() const { return true; }
  void turn(bool) {}
};

struct PropertyCase {
  const char* name;
  const char* attributes;
  const char* getter;
  const char* setter;  // empty: read-only
};

class Properties : public testing::TestWithParam<PropertyCase> {};

TEST_P(Properties, SelectorsComeFromTheAttributes) {
  const PropertyCase& c = GetParam();
  // A class name can be registered only once, so each case registers a new name: Gauge1, Gauge2
  // and so on.
  static int classes = 0;  // one class per case: a name registers once
  std::string className = "Gauge" + std::to_string(++classes);
  ASSERT_TRUE(host::ClassBuilder::make<Gauge>(className)
                  .method("level", "q16@0:8", &Gauge::level)
                  .method("setLevel:", "v24@0:8q16", &Gauge::setLevel)
                  .method("isOn", "B16@0:8", &Gauge::isOn)
                  .method("turn:", "v20@0:8B16", &Gauge::turn)
                  .property(c.name, c.attributes)
                  .commit());
  const host::Property* p = host::lookUpClass(className)->property(c.name);
  ASSERT_NE(p, nullptr);
  // The cases show the rules. With no G or S, the getter is the property's name and the setter is
  // "set" plus the capitalised name plus ":". G and S override them, and R leaves the setter
  // empty.
  EXPECT_EQ(p->getter, c.getter);
  EXPECT_EQ(p->setter, c.setter);
  EXPECT_EQ(p->attributes, c.attributes);
  EXPECT_EQ(host::lookUpClass(className)->property("other"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Attributes, Properties,
                         testing::Values(PropertyCase{"level", "Tq,N", "level", "setLevel:"},
                                         PropertyCase{"level", "Tq,R,N", "level", ""},
                                         PropertyCase{"on", "TB,N,GisOn,Sturn:", "isOn", "turn:"},
                                         PropertyCase{"on", "TB,R,GisOn", "isOn", ""}),
                         [](const auto& param_info) {
                           // Case names repeat, so the index is appended: level0, level1, on2,
                           // on3.
                           return std::string(param_info.param.name) + std::to_string(param_info.index);
                         });

TEST(Runtime, APropertyWithoutItsOperationsIsRefused) {
  // property() throws at once when the getter method is missing. A writable property also needs
  // its setter, and an empty property name is refused.
  EXPECT_THROW(host::ClassBuilder::make<Gauge>("GaugeNoGetter").property("volume", "Tq,N"), std::logic_error);
  EXPECT_THROW(host::ClassBuilder::make<Gauge>("GaugeNoSetter")
                   .method("level", "q16@0:8", &Gauge::level)
                   .property("level", "Tq,N"),
               std::logic_error)
      << "a writable property needs its setter";
  EXPECT_THROW(host::ClassBuilder::make<Gauge>("GaugeNoName").property("", "Tq,R"), std::logic_error);
}

TEST(Foundation, PathJoiningFollowsThePlatformRules) {
  struct Case {
    const char* path;
    const char* component;
    const char* joined;
  } cases[] = {
      {"/a/g", "base", "/a/g/base"},
      {"/a/g/", "base", "/a/g/base"},
      {"", "base", "base"},
      {"/", "base", "/base"},
      {"/a", "base/game/saves", "/a/base/game/saves"},
      {"/a//b", "c/", "/a/b/c"},
      {"/a", "", "/a"},
  };
  // The cases show the rules: an empty base yields just the component, repeated and trailing
  // slashes collapse, and an empty component leaves the path as it is.
  for (const Case& c : cases) EXPECT_EQ(host::stringByAppendingPathComponent(c.path, c.component), c.joined) << c.path;
  EXPECT_EQ(host::lastPathComponent("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(host::lastPathComponent("/a/b/"), "b");
  // The root path is its own last component.
  EXPECT_EQ(host::lastPathComponent("/"), "/");
  EXPECT_EQ(host::stringByDeletingLastPathComponent("/a/b"), "/a");
  // Removing the only component below the root leaves "/".
  EXPECT_EQ(host::stringByDeletingLastPathComponent("/a"), "/");
}

TEST(Foundation, CollectionsAndDescriptions) {
  auto dict = host::NSDictionary::dictionaryWithObjects({{"path", host::NSString::make("/g")}});
  EXPECT_EQ(host::describe(dict->objectForKeyedSubscript("path")), "/g");
  // A missing key yields null, and describe turns null into "(null)".
  EXPECT_EQ(dict->objectForKeyedSubscript("other"), nullptr);
  EXPECT_EQ(host::describe(nullptr), "(null)");
  auto list = host::NSArray::arrayWithObjects({dict});
  EXPECT_EQ(list->objectAtIndexedSubscript(0), dict);
  // An index past the end throws out_of_range.
  EXPECT_THROW(list->objectAtIndexedSubscript(1), std::out_of_range);
}

}  // namespace
