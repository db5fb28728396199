// The pyobjus bridge, driven from Python in an embedded interpreter.
#include "host/bridge/pyobjus.h"
#include "tests/host/bridge/bridge_python.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/runtime/runtime.h"

namespace {

// Count of live BridgeProbe objects, child probes included. Every constructor raises it and every
// destructor lowers it. The class operation alive returns it, so scripts can see when releasing a
// proxy frees the host object.
int probes_alive = 0;

// A host class with one method per kind of value the bridge converts: C strings, ints, unsigned
// bytes, doubles, bools, objects, classes and a struct of four doubles. It also has methods that
// throw or return the wrong type, so the scripts below can drive each conversion from Python and
// back.
class BridgeProbe : public host::NSObject {
 public:
  BridgeProbe() { ++probes_alive; }
  ~BridgeProbe() override { --probes_alive; }

  // Throws on a null name instead of storing it; the HostValueError case expects this
  // std::invalid_argument to reach Python as ValueError with its text. Returns self, so
  // alloc().initWithName_() hands the script the same object.
  host::id initWithName(const char* name) {
    if (!name) throw std::invalid_argument("initWithName: needs a name");
    name_ = name;
    return self();
  }
  // The pointer points into name_, so it stays valid only while the probe is alive and its name is
  // unchanged.
  const char* name() const { return name_.c_str(); }
  int addInt(int a, int b) { return a + b; }
  double half(double d) { return d / 2; }
  // Registered with code C (unsigned char): 7 and 255 fit, while UnsignedOutOfRange expects -1 to
  // be refused with OverflowError before this runs.
  std::uint8_t smallest(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  // Registered as c (char), yet the Booleans script expects Python True back, so a char result
  // reads as a bool.
  bool legacyFlag() const { return true; }
  // Also backs the read-only property serial (Tq,R,N), whose assignment must raise AttributeError
  // mentioning read-only.
  std::int64_t serial() const { return 7; }
  host::id friendObject() const { return friend_; }
  void setFriend(host::id other) { friend_ = std::move(other); }
  // Returns the receiver's runtime class, so a BridgeProbeChild gives the Child proxy, and
  // isKindOf walks that class's superclass chain.
  host::Class* probeClass() const { return isa(); }
  bool isKindOf(host::Class* cls) const { return isa()->isSubclassOf(cls); }
  // This runtime_error must surface in Python as ObjcException carrying its what() text, per the
  // HostFailure case.
  void fail() { throw std::runtime_error("the probe failed on purpose"); }
  // Registered as returning an object (@) but returns a double; ResultOfAnotherType expects a
  // TypeError rather than a conversion.
  host::Value wrongResult() { return host::Value(2.5); }
  // Four doubles laid out as the Box struct: box[0] and box[1] are Corner, box[2] and box[3] are
  // Extent. A script therefore sees ((box[0], box[1]), (box[2], box[3])).
  double box[4] = {0, 0, 0, 0};

  // Makes a probe through the runtime by class name with no initialiser, so its name stays
  // "unnamed". The lookup works only once the registration below has committed.
  static host::id make() { return host::newObject(host::lookUpClass("BridgeProbe")); }
  static std::int64_t alive() { return probes_alive; }
  // None from Python arrives here as a null pointer.
  static bool isNull(const char* s) { return s == nullptr; }
  // Returns -1 for a null pointer, otherwise the byte count up to the first NUL. For example,
  // b'\xff\xfe' gives 2, showing that bytes which are not UTF-8 reach the host unchanged.
  static std::int64_t length(const char* s) { return s ? static_cast<std::int64_t>(std::string(s).size()) : -1; }

 private:
  std::string name_ = "unnamed";
  bool enabled_ = false;
  // An owning reference: a friend set from Python stays alive after the script drops its own
  // proxy, which ObjectsLiveWhilePythonHoldsThem counts through alive.
  host::id friend_;
};

// Adds one operation and inherits the rest, for the inheritance, class-identity and dir() checks.
class BridgeProbeChild : public BridgeProbe {
 public:
  std::int64_t depth() const { return 2; }
};

// Registers both classes while the test binary initialises, before any test runs; the && commits
// BridgeProbeChild only if BridgeProbe committed. Each type string is an Objective-C encoding: the
// result type and frame size, then self at 0, the selector at 8 and each argument at its offset.
// For example, i24@0:8i16i20 is an int result with two ints at 16 and 20. In the property strings,
// G names the getter, S the setter and R marks serial read-only.
const bool registered = host::ClassBuilder::make<BridgeProbe>("BridgeProbe")
                            .method("initWithName:", "@24@0:8*16", &BridgeProbe::initWithName)
                            .method("name", "*16@0:8", &BridgeProbe::name)
                            .method("addInt:to:", "i24@0:8i16i20", &BridgeProbe::addInt)
                            .method("half:", "d24@0:8d16", &BridgeProbe::half)
                            .method("smallest:of:", "C20@0:8C16C18", &BridgeProbe::smallest)
                            .method("isEnabled", "B16@0:8", &BridgeProbe::isEnabled)
                            .method("setEnabled:", "v20@0:8B16", &BridgeProbe::setEnabled)
                            .method("legacyFlag", "c16@0:8", &BridgeProbe::legacyFlag)
                            .method("friend", "@16@0:8", &BridgeProbe::friendObject)
                            .method("setFriend:", "v24@0:8@16", &BridgeProbe::setFriend)
                            .method("probeClass", "#16@0:8", &BridgeProbe::probeClass)
                            .method("isKindOf:", "B24@0:8#16", &BridgeProbe::isKindOf)
                            .method("fail", "v16@0:8", &BridgeProbe::fail)
                            .method("wrongResult", "@16@0:8", &BridgeProbe::wrongResult)
                            .instanceImp(
                                "setBox:", "v48@0:8{Box={Corner=dd}{Extent=dd}}16",
                                [](const host::Value& self, std::span<const host::Value> args) {
                                  // The struct argument arrives as a pointer to its four doubles
                                  // in field order. The number after each lambda matches its
                                  // selector's argument count: 1 for setBox: and movePair:, 0 for
                                  // box.
                                  auto* d = host::detail::fromValue<const double*>(args[0]);
                                  auto probe = host::detail::fromValue<std::shared_ptr<BridgeProbe>>(self);
                                  std::copy(d, d + 4, probe->box);
                                  return host::Value();
                                },
                                1)
                            .instanceImp(
                                "box", "{Box={Corner=dd}{Extent=dd}}16@0:8",
                                [](const host::Value& self, std::span<const host::Value>) {
                                  auto probe = host::detail::fromValue<std::shared_ptr<BridgeProbe>>(self);
                                  // Hands back a pointer into the probe's own array; the bridge
                                  // reads the four doubles from it by the struct's encoding.
                                  return host::Value(static_cast<void*>(probe->box));
                                },
                                0)
                            .instanceImp(
                                "movePair:", "v24@0:8{Pair=ii}16",
                                [](const host::Value&, std::span<const host::Value>) { return host::Value(); }, 1)
                            .property("enabled", "TB,N,GisEnabled")
                            .property("frame", "T{Box={Corner=dd}{Extent=dd}},N,Gbox,SsetBox:")
                            .method("serial", "q16@0:8", &BridgeProbe::serial)
                            .property("serial", "Tq,R,N")
                            .classMethod("make", "@16@0:8", &BridgeProbe::make)
                            .classMethod("alive", "q16@0:8", &BridgeProbe::alive)
                            .classMethod("isNull:", "B24@0:8*16", &BridgeProbe::isNull)
                            .classMethod("length:", "q24@0:8*16", &BridgeProbe::length)
                            .commit() &&
                        host::ClassBuilder::make<BridgeProbeChild, BridgeProbe>("BridgeProbeChild")
                            .method("depth", "q16@0:8", &BridgeProbeChild::depth)
                            .commit();

using test::Outcome;

// All bridge tests share one embedded interpreter; startBridgeInterpreter returns at once if
// Python is already initialised.
class Bridge : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::startBridgeInterpreter(); }

  // Runs a script in a fresh namespace that already holds autoclass and the
  // probe classes; reports the exception it ended with, if any.
  static Outcome run(const std::string& script) {
    // Every script gets autoclass, ObjcException, gc and the two probe proxies without importing
    // them. autoclass returns the same proxy for a name (checked in Classes), so Probe here is the
    // one every script compares against.
    std::string full =
        "import gc\nfrom pyobjus import autoclass, ObjcException\n"
        "Probe = autoclass('BridgeProbe')\nChild = autoclass('BridgeProbeChild')\n" +
        script;
    Outcome out = test::runInFreshNamespace(full);
    // Collects after the fresh namespace is dropped, so proxies caught in cycles release their
    // host objects before the next script counts live probes.
    PyRun_SimpleString("import gc; gc.collect()");
    return out;
  }
};

// title becomes the generated test name, so it must be a valid test-name identifier.
struct ScriptCase {
  const char* title;
  const char* script;
};

class BridgeWorks : public Bridge, public testing::WithParamInterface<ScriptCase> {};

// Passes when the script ends without an exception; on failure the exception's text is shown.
TEST_P(BridgeWorks, ScriptRunsThrough) {
  Outcome out = run(GetParam().script);
  EXPECT_EQ(out.error_type, "") << out.message;
}

// The cases go through each conversion both ways; for example, addInt_to_(40, 2) calls addInt:to:
// and gives 42. StructFromAListThatEmptiesItself uses a number whose __float__ clears the list
// holding it, yet the struct must get the numbers the list held when the call began.
// ObjectPassesOnceAnInitialiserSucceeded shows an object fresh from alloc is refused as an
// argument until an initialiser succeeds on it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, BridgeWorks,
    testing::Values(
        ScriptCase{"AllocAndInitialiser",
                   "p = Probe.alloc().initWithName_(b'first')\n"
                   "assert p.name() == b'first', p.name()\n"},
        ScriptCase{"TextArgumentIsUtf8",
                   "p = Probe.alloc().initWithName_('caf\\u00e9')\n"
                   "assert p.name() == 'caf\\u00e9'.encode('utf-8')\n"},
        ScriptCase{"NonUtf8BytesPassUnchanged",
                   "assert Probe.length_(b'\\xff\\xfe') == 2\nassert Probe.length_(b'') == 0\n"},
        ScriptCase{"NoneIsANullString", "assert Probe.isNull_(None) is True\nassert Probe.isNull_(b'x') is False\n"},
        ScriptCase{"Integers",
                   "p = Probe.alloc().init()\nassert p.addInt_to_(40, 2) == 42\n"
                   "assert p.addInt_to_(-5, 2) == -3\nassert p.smallest_of_(7, 255) == 7\n"},
        ScriptCase{"Doubles", "p = Probe.alloc().init()\nassert p.half_(5) == 2.5\nassert p.half_(1.0) == 0.5\n"},
        ScriptCase{"Booleans",
                   "p = Probe.alloc().init()\nassert p.isEnabled() is False\np.setEnabled_(True)\n"
                   "assert p.isEnabled() is True\np.setEnabled_(0)\nassert p.isEnabled() is False\n"
                   "assert p.legacyFlag() is True\n"},
        ScriptCase{"PropertiesReadAndAssign",
                   "p = Probe.alloc().init()\nassert p.enabled is False\np.enabled = True\n"
                   "assert p.isEnabled() is True and p.enabled is True\nassert p.serial == 7\n"
                   "c = Child.alloc().init()\nc.enabled = 1\nassert c.enabled is True, 'inherited'\n"},
        ScriptCase{"TextWhereAnObjectIsTaken",
                   "p = Probe.alloc().init()\np.setFriend_('caf\\u00e9')\n"
                   "assert p.friend().UTF8String() == 'caf\\u00e9'.encode('utf-8')\n"
                   "p.setFriend_(b'raw')\nassert p.friend().UTF8String() == b'raw'\n"},
        ScriptCase{"StringsArraysAndEnums",
                   "from pyobjus import objc_str, objc_arr\nfrom pyobjus.objc_py_types import enum\n"
                   "assert objc_str('x').UTF8String() == b'x'\n"
                   "a = objc_arr('one', b'two', Probe.alloc().initWithName_(b'three'))\n"
                   "assert a.count() == 3 and a.objectAtIndex_(1).UTF8String() == b'two'\n"
                   "assert a.lastObject().name() == b'three'\n"
                   "E = enum('NSSearchPathDirectory', NSDocumentDirectory=9)\n"
                   "assert E.NSDocumentDirectory == 9 and E.__name__ == 'NSSearchPathDirectory'\n"},
        ScriptCase{"VoidIsNone", "p = Probe.alloc().init()\nassert p.setEnabled_(True) is None\n"},
        ScriptCase{"ObjectsAndNone",
                   "a = Probe.alloc().initWithName_(b'a')\nassert a.friend() is None\n"
                   "b = Probe.alloc().initWithName_(b'b')\na.setFriend_(b)\n"
                   "assert a.friend() == b and a.friend().name() == b'b'\n"
                   "a.setFriend_(None)\nassert a.friend() is None\n"},
        ScriptCase{"Classes",
                   "p = Child.alloc().init()\nassert p.probeClass() is Child\nassert p.isKindOf_(Probe)\n"
                   "assert not Probe.alloc().init().isKindOf_(Child)\nassert autoclass('BridgeProbe') is Probe\n"
                   "assert Probe.__name__ == 'BridgeProbe'\nassert getattr(Probe, 'class')() is Probe\n"},
        ScriptCase{"InheritedOperations",
                   "c = Child.alloc().initWithName_(b'kid')\nassert c.name() == b'kid' and c.depth() == 2\n"
                   "assert Child.alive() >= 1\nassert 'initWithName_' in dir(c) and 'depth' in dir(c)\n"},
        ScriptCase{"StructsOfDoubles",
                   "p = Probe.alloc().init()\nassert p.box() == ((0.0, 0.0), (0.0, 0.0))\n"
                   "p.setBox_(((1, 2.5), (3, 4)))\nassert p.box() == ((1.0, 2.5), (3.0, 4.0))\n"
                   "p.setBox_([5, 6, 7, 8])\nassert p.box() == ((5.0, 6.0), (7.0, 8.0))\n"},
        // A struct's numbers are those its list held when the call began, whatever
        // reading one of them does to the list.
        ScriptCase{"StructFromAListThatEmptiesItself",
                   "class Emptying(int):\n"
                   "    def __float__(self):\n"
                   "        self.holder.clear()\n"
                   "        return 1.0\n"
                   "def emptying(make):\n"
                   "    first = Emptying(1)\n"
                   "    first.holder = make(first)\n"
                   "    return first.holder\n"
                   "p = Probe.alloc().init()\n"
                   "p.setBox_(emptying(lambda first: [first, 2, 3, 4]))\n"
                   "assert p.box() == ((1.0, 2.0), (3.0, 4.0)), p.box()\n"
                   "p.setBox_(emptying(lambda first: [[first, 6], [7, 8]]))\n"
                   "assert p.box() == ((1.0, 6.0), (7.0, 8.0)), p.box()\n"
                   "p.setBox_((emptying(lambda first: [first, 2]), [3, 4]))\n"
                   "assert p.box() == ((1.0, 2.0), (3.0, 4.0)), p.box()\n"
                   "p.frame = emptying(lambda first: [first, 9, 9, 9])\n"
                   "assert p.frame == ((1.0, 9.0), (9.0, 9.0)), p.frame\n"},
        ScriptCase{"ObjectPassesOnceAnInitialiserSucceeded",
                   "u = Probe.alloc()\np = Probe.alloc().init()\n"
                   "try:\n    p.setFriend_(u)\nexcept TypeError:\n    pass\nelse:\n    raise AssertionError('taken')\n"
                   "assert p.friend() is None\n"
                   "u.initWithName_(b'made')\np.setFriend_(u)\nassert p.friend().name() == b'made'\n"},
        ScriptCase{"ClassOperationsAndNew",
                   "p = Probe.make()\nassert p.name() == b'unnamed'\n"
                   "q = Probe.new()\nassert q.name() == b'unnamed' and q != p\n"},
        ScriptCase{"ClassesPickleAsTheirName",
                   "import pickle\ncopy = pickle.loads(pickle.dumps({'c': Child}))['c']\n"
                   "assert copy is Child and copy.alloc().init().depth() == 2\n"},
        ScriptCase{"RootClassIsReachable",
                   "N = autoclass('NSObject')\no = N.alloc().init()\nassert getattr(o, 'class')() is N\n"},
        ScriptCase{"ObjectsLiveWhilePythonHoldsThem",
                   "base = Probe.alive()\np = Probe.alloc().initWithName_(b'kept')\nassert Probe.alive() == base + 1\n"
                   "m = p.name\ndel p\ngc.collect()\nassert Probe.alive() == base + 1, 'a bound operation keeps it'\n"
                   "assert m() == b'kept'\ndel m\ngc.collect()\nassert Probe.alive() == base\n"
                   "a = Probe.alloc().init()\na.setFriend_(Probe.alloc().initWithName_(b'held'))\ngc.collect()\n"
                   "assert Probe.alive() == base + 2 and a.friend().name() == b'held'\n"
                   "del a\ngc.collect()\nassert Probe.alive() == base\n"}),
    [](const testing::TestParamInfo<ScriptCase>& param_info) { return std::string(param_info.param.title); });

// message_part is matched as a substring of the exception text, not as the whole message.
struct ErrorCase {
  const char* title;
  const char* script;
  const char* error_type;
  const char* message_part;
};

class BridgeRaises : public Bridge, public testing::WithParamInterface<ErrorCase> {};

// The exception's type name must match exactly, and its text must contain message_part. A crash
// would end the whole test process instead of failing only this case.
TEST_P(BridgeRaises, WithTheRightExceptionAndNoCrash) {
  Outcome out = run(GetParam().script);
  EXPECT_EQ(out.error_type, GetParam().error_type) << out.message;
  EXPECT_NE(out.message.find(GetParam().message_part), std::string::npos) << out.message;
}

// Worked bounds: 2**31 is one more than the largest int, so addInt_to_ raises OverflowError, and
// -1 is below the smallest unsigned byte. setBox_((1.0, 2.0)) gives two numbers where Box needs
// four. InstanceOperationOnClass and ClassOperationOnInstance show an operation is found only
// among the receiver's own kind of methods.
INSTANTIATE_TEST_SUITE_P(
    Scripts, BridgeRaises,
    testing::Values(
        ErrorCase{"UnknownClass", "autoclass('NoSuchClassAnywhere')", "ObjcException",
                  "Unable to find class NoSuchClassAnywhere"},
        ErrorCase{"ClassNameNotText", "autoclass(3)", "TypeError", "class name"},
        ErrorCase{"UnknownClassOperation", "Probe.noSuchThing_()", "AttributeError", "noSuchThing:"},
        ErrorCase{"UnknownInstanceOperation", "Probe.alloc().init().frobnicate()", "AttributeError", "frobnicate"},
        ErrorCase{"InstanceOperationOnClass", "Probe.name()", "AttributeError", "name"},
        ErrorCase{"ClassOperationOnInstance", "Probe.alloc().init().alive()", "AttributeError", "alive"},
        ErrorCase{"DunderStaysPython", "Probe.alloc().init().__missing__", "AttributeError", "__missing__"},
        ErrorCase{"IntForString", "Probe.alloc().initWithName_(5)", "TypeError", "bytes, str or None"},
        ErrorCase{"StringForInt", "Probe.alloc().init().addInt_to_('1', 2)", "TypeError", "must be an int"},
        ErrorCase{"FloatForInt", "Probe.alloc().init().addInt_to_(1.5, 2)", "TypeError", "must be an int"},
        ErrorCase{"StringForBool", "Probe.alloc().init().setEnabled_('yes')", "TypeError", "must be a bool"},
        ErrorCase{"StringForDouble", "Probe.alloc().init().half_('x')", "TypeError", "must be a float"},
        ErrorCase{"IntForObject", "Probe.alloc().init().setFriend_(7)", "TypeError", "object proxy"},
        ErrorCase{"ObjectForClass", "Probe.alloc().init().isKindOf_(Probe.alloc().init())", "TypeError", "class proxy"},
        ErrorCase{"IntOutOfRange", "Probe.alloc().init().addInt_to_(2**31, 1)", "OverflowError", "out of range"},
        ErrorCase{"UnsignedOutOfRange", "Probe.alloc().init().smallest_of_(-1, 3)", "OverflowError", "out of range"},
        ErrorCase{"NulInString", "Probe.alloc().initWithName_(b'a\\x00b')", "ValueError", "NUL"},
        ErrorCase{"UnencodableText", "Probe.alloc().initWithName_('\\ud800')", "UnicodeEncodeError", "surrogate"},
        ErrorCase{"TooFewArguments", "Probe.alloc().init().addInt_to_(1)", "TypeError", "takes 2 argument"},
        ErrorCase{"TooManyArguments", "Probe.alloc().init().name(1)", "TypeError", "takes 0 argument"},
        ErrorCase{"KeywordArguments", "Probe.alloc().init().half_(d=1.0)", "TypeError", "keyword"},
        ErrorCase{"UnsupportedType", "Probe.alloc().init().movePair_((1, 2))", "TypeError",
                  "cannot convert type \"{Pair=ii}\""},
        ErrorCase{"StructOfTheWrongSize", "Probe.alloc().init().setBox_((1.0, 2.0))", "TypeError",
                  "tuple of 4 numbers"},
        ErrorCase{"StructOfNonNumbers", "Probe.alloc().init().setBox_(('a', 2, 3, 4))", "TypeError",
                  "tuple of 4 numbers"},
        ErrorCase{"ResultOfAnotherType", "Probe.alloc().init().wrongResult()", "TypeError", "a number"},
        ErrorCase{"AssigningAReadOnlyProperty", "Probe.alloc().init().serial = 8", "AttributeError", "read-only"},
        ErrorCase{"AssigningAnOperation", "Probe.alloc().init().name = b'x'", "AttributeError", "no property name"},
        ErrorCase{"PropertyOfTheWrongType", "Probe.alloc().init().enabled = 'yes'", "TypeError", "must be a bool"},
        ErrorCase{"NulInTextForAnObject", "Probe.alloc().init().setFriend_('a\\x00b')", "ValueError", "NUL"},
        ErrorCase{"UnmadeObjectAsArgument", "Probe.alloc().init().setFriend_(Probe.alloc())", "TypeError",
                  "no initialiser"},
        ErrorCase{"HostValueError", "Probe.alloc().initWithName_(None)", "ValueError", "needs a name"},
        ErrorCase{"HostFailure", "Probe.alloc().init().fail()", "ObjcException", "the probe failed on purpose"}),
    [](const testing::TestParamInfo<ErrorCase>& param_info) { return std::string(param_info.param.title); });

// Checks that the pyobjus package re-exports the built-in module's objects. A bound operation must
// expose its selector, with underscores read back as colons, and its registered type encoding.
TEST_F(Bridge, PackageReexportsTheBuiltInModule) {
  Outcome out =
      run("import sys, pyobjus\n"
          "assert sys.modules['pyobjus.pyobjus'].autoclass is pyobjus.autoclass\n"
          "assert isinstance(Probe, pyobjus.ObjcClass)\n"
          "assert isinstance(Probe.alloc(), pyobjus.ObjcInstance)\n"
          "assert Probe.alloc().init().addInt_to_.selector == 'addInt:to:'\n"
          "assert Probe.alloc().init().addInt_to_.signature == 'i24@0:8i16i20'\n");
  EXPECT_EQ(out.error_type, "") << out.message;
}

}  // namespace
