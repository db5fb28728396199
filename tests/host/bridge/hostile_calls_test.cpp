// Every operation of every registered class, called from Python through the
// bridge the way a game's script could call it: on a class, on an object that
// was allocated but never initialised, on one whose initialiser failed and on
// an initialised one, with arguments that are None, of the wrong type, out of
// range, not UTF-8, very long, too few, too many, nested too deep, lists that
// empty themselves while they are read, or objects that no initialiser
// succeeded on. Each call must return or raise; a crash or a hang fails the
// test case of its class.
//
// The classes and their operations come from the runtime's own table and the
// arguments from the operations' type encodings, so a class registered later is
// covered as it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/bridge/pyobjus.h"
#include "host/bridge/type_encoding.h"
#include "host/dispatch/dispatch.h"
#include "host/runtime/runtime.h"
#include "tests/host/bridge/bridge_python.h"
#include "tests/support/temp_dir.h"

namespace {

// Remembers the receiver of the call under test, or its argument, weakly: once
// the script lets go of it, nothing else may hold an object that no initialiser
// succeeded on.
host::weak_id watched;

// watch(address): by the address that the object's proxy shows, since the
// runtime refuses an object that no initialiser succeeded on as an argument; the
// proxy holds the object while this runs. A plain function of the script's
// namespace, so that the calls of every registered class leave it out.
PyObject* watchAddress(PyObject*, PyObject* address) {
  void* object = PyLong_AsVoidPtr(address);
  if (!object) return nullptr;
  watched = static_cast<host::NSObject*>(object)->weak_from_this();
  Py_RETURN_NONE;
}

PyMethodDef kWatch = {"_watch", watchAddress, METH_O, nullptr};

constexpr const char* kPrelude = R"PY(
import faulthandler, gc, sys
from pyobjus import autoclass, ObjcException
def watch(o):
    _watch(int(repr(o).rsplit(' at ', 1)[1][:-1], 16))
Root = autoclass('NSObject')

def nested(levels):
    t = (0.0,)
    for _ in range(levels):
        t = (t,)
    return t

class Emptying(int):
    # Read as a float, it empties the list it was put in: the items that list
    # held may be freed while the bridge is still reading them.
    def __float__(self):
        self.holder.clear()
        return 1.0

def emptying(make):
    first = Emptying(1)
    first.holder = make(first)
    return first.holder

def unmade(name):
    # The script lets go of it after the call; nothing else may hold it then.
    o = autoclass(name).alloc()
    watch(o)
    return o

def half_made(cls, name, args):
    r = cls.alloc()
    try:
        getattr(r, name)(*args)
    except Exception:
        return r
    raise AssertionError('the initialiser ' + name + ' did not fail this time')

def attempt(make_receiver, name, make_args):
    # A call that hangs ends the process with the stacks of every thread.
    faulthandler.dump_traceback_later(120, exit=True)
    try:
        receiver = make_receiver()
        args = make_args()
        try:
            result = getattr(receiver, name)(*args)
        except Exception as e:
            return ('raised', type(e).__name__, str(e)[:300])
        return ('returned', type(result).__name__, repr(result)[:300])
    finally:
        faulthandler.cancel_dump_traceback_later()
)PY";

std::string pythonName(const std::string& selector) {
  std::string n = selector;
  std::replace(n.begin(), n.end(), ':', '_');
  return n;
}

// A selector a script can name: the bridge reads every "_" of a name as ":".
bool reachable(const std::string& selector) { return selector.find('_') == std::string::npos && !selector.empty(); }

bool isInteger(char c) { return std::string_view("silqCSILQ").find(c) != std::string_view::npos; }

std::string integerBound(char code, bool high) {
  switch (code) {
    case 's': return high ? "2**15-1" : "-2**15";
    case 'i': return high ? "2**31-1" : "-2**31";
    case 'C': return high ? "255" : "0";
    case 'S': return high ? "2**16-1" : "0";
    case 'I': return high ? "2**32-1" : "0";
    case 'L':
    case 'Q': return high ? "2**63-1" : "0";
    default: return high ? "2**63-1" : "-2**63";
  }
}

std::string zeros(std::size_t n) {
  std::string t = "(";
  for (std::size_t i = 0; i < n; ++i) t += "0.0,";
  return t + ")";
}

// One row of arguments: a Python expression for each parameter, by its type.
enum class Row {
  Plain,
  None,
  WrongType,
  OutOfRange,
  High,
  Low,
  Nested,
  Missing,
  Extra,
  Emptied,       // a struct as a list that its first number empties
  EmptiedOuter,  // a struct as a list of lists, the outer one emptied by its first number
  UnmadeString,  // objects that no initialiser succeeded on
  UnmadeView,
};

struct RowInfo {
  Row row;
  const char* name;
  bool rejected;  // the bridge itself must refuse it, whatever the receiver
};

const RowInfo kRows[] = {
    {Row::Plain, "plain", false},
    {Row::None, "none", false},
    {Row::WrongType, "wrongType", true},
    {Row::OutOfRange, "outOfRange", true},
    {Row::High, "high", false},
    {Row::Low, "low", false},
    {Row::Nested, "nested", true},
    {Row::Missing, "missing", true},
    {Row::Extra, "extra", true},
    {Row::Emptied, "emptied", false},
    {Row::EmptiedOuter, "emptiedOuter", false},
    {Row::UnmadeString, "unmadeString", false},
    {Row::UnmadeView, "unmadeView", false},
};

// The struct as nested Python lists, its first number named first.
std::string nestedLists(const host::bridge::StructShape& shape, bool& first_done) {
  if (shape.fields.empty()) {
    if (first_done) return "0.0";
    first_done = true;
    return "first";
  }
  std::string list = "[";
  for (const auto& f : shape.fields) list += nestedLists(f, first_done) + ",";
  return list + "]";
}

bool isUnmade(Row row) { return row == Row::UnmadeString || row == Row::UnmadeView; }

std::string argument(const host::bridge::EncodedType& t, Row row) {
  using host::bridge::StructShape;
  StructShape shape;
  const bool numbers = t.code == '{' && host::bridge::doubleStructShape(t.text, shape);
  switch (row) {
    case Row::None: return "None";
    case Row::Nested: return "nested(100000)";
    case Row::WrongType:
      if (isInteger(t.code) || t.code == 'B' || t.code == 'c' || t.code == 'f' || t.code == 'd' || t.code == '{')
        return "'x'";
      return "3.5";
    case Row::OutOfRange:
      if (isInteger(t.code) || t.code == 'c') return "2**64";
      if (t.code == 'f' || t.code == 'd') return "10**400";
      break;
    case Row::High:
      if (isInteger(t.code)) return integerBound(t.code, true);
      if (t.code == 'c') return "127";
      if (t.code == 'f' || t.code == 'd') return "float('inf')";
      if (t.code == '*') return "b'\\xff\\xfe\\xfd'";
      if (t.code == '@') return "Root.new()";
      if (t.code == '#') return "Root";
      if (numbers) return "(float('nan'),) * " + std::to_string(shape.doubles());
      break;
    case Row::Emptied:
      if (numbers) return "emptying(lambda first: [first] + [0.0] * " + std::to_string(shape.doubles() - 1) + ")";
      break;
    case Row::EmptiedOuter:
      if (numbers) {
        bool first_done = false;
        return "emptying(lambda first: " + nestedLists(shape, first_done) + ")";
      }
      break;
    case Row::UnmadeString:
      if (t.code == '@') return "unmade('NSString')";
      break;
    case Row::UnmadeView:
      if (t.code == '@') return "unmade('UIView')";
      break;
    case Row::Low:
      if (isInteger(t.code)) return integerBound(t.code, false);
      if (t.code == 'c') return "-128";
      if (t.code == 'f' || t.code == 'd') return "float('nan')";
      if (t.code == '*') return "'\\u00e9' * (1 << 16)";
      if (t.code == '@') return "Root";
      if (numbers) return "(-1e308,) * " + std::to_string(shape.doubles());
      break;
    default: break;
  }
  if (isInteger(t.code)) return "1";
  if (t.code == 'B' || t.code == 'c') return "True";
  if (t.code == 'f' || t.code == 'd') return "1.0";
  if (t.code == '*') return "b'x'";
  if (numbers) return zeros(shape.doubles());
  return "None";
}

// The rows that mean something for these parameters, each as a Python tuple.
std::vector<std::pair<RowInfo, std::string>> argumentRows(const host::bridge::Signature& sig) {
  std::vector<std::pair<RowInfo, std::string>> rows;
  const std::size_t n = sig.args.size();
  for (const RowInfo& info : kRows) {
    if (n == 0 && info.row != Row::Plain && info.row != Row::Extra) continue;
    if (info.row == Row::Missing && n == 0) continue;
    auto any = [&](auto pred) { return std::any_of(sig.args.begin(), sig.args.end(), pred); };
    if (info.row == Row::OutOfRange &&
        !any([](const auto& t) { return isInteger(t.code) || t.code == 'c' || t.code == 'f' || t.code == 'd'; }))
      continue;
    if ((info.row == Row::Emptied || info.row == Row::EmptiedOuter) && !any([](const auto& t) {
          host::bridge::StructShape shape;
          return t.code == '{' && host::bridge::doubleStructShape(t.text, shape);
        }))
      continue;
    if (isUnmade(info.row) && !any([](const auto& t) { return t.code == '@'; })) continue;
    std::vector<std::string> items;
    for (const auto& t : sig.args) items.push_back(argument(t, info.row));
    if (info.row == Row::Missing) items.pop_back();
    if (info.row == Row::Extra) items.push_back("None");
    std::string tuple = "(";
    for (const auto& item : items) tuple += item + ",";
    rows.emplace_back(info, tuple + ")");
  }
  return rows;
}

struct Operation {
  const host::Method* method;
  host::bridge::Signature sig;
};

// What a receiver of the class answers, own operations and inherited ones, the
// nearest definition of each selector; those a script cannot name are left out.
std::vector<Operation> operations(host::Class* cls, bool of_class) {
  std::vector<Operation> out;
  std::set<std::string> seen;
  for (host::Class* c = cls; c; c = c->superclass()) {
    for (const host::Method& m : of_class ? c->classMethods() : c->instanceMethods()) {
      if (!reachable(m.selector) || !seen.insert(m.selector).second) continue;
      Operation op{&m, {}};
      try {
        op.sig = host::bridge::parseSignature(m.types);
      } catch (const host::bridge::EncodingError&) {
        // The bridge refuses the call itself; the plain row still sends it.
        op.sig.args.resize(host::selectorArity(m.selector));
      }
      out.push_back(std::move(op));
    }
  }
  return out;
}

struct Outcome {
  std::string kind;  // "returned" or "raised"; empty when the harness itself failed
  std::string type;
  std::string text;
};

class HostileCalls : public testing::TestWithParam<std::string> {
 public:
  static void SetUpTestSuite() {
    host::markMainThread();
    home_ = new test::TempDir;
    ::setenv("RENHOST_HOME", (home_->path() / "app").c_str(), 1);
    ::setenv("HOME", (home_->path() / "user").c_str(), 1);
    std::filesystem::create_directories(home_->path() / "app/Documents");
    std::filesystem::create_directories(home_->path() / "cwd");
    ASSERT_EQ(::chdir((home_->path() / "cwd").c_str()), 0);
    if (Py_IsInitialized()) return;
    test::startBridgeInterpreter();
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    PyObject* watch = PyCFunction_New(&kWatch, nullptr);
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(PyDict_SetItemString(globals_, "_watch", watch), 0);
    Py_DECREF(watch);
    PyObject* r = PyRun_String(kPrelude, Py_file_input, globals_, globals_);
    if (!r) PyErr_Print();
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
  }

  // Evaluates attempt(receiver, name, args) with both given as Python expressions.
  static Outcome attempt(const std::string& receiver, const std::string& name, const std::string& args) {
    std::string call = "attempt(lambda: " + receiver + ", '" + name + "', lambda: " + args + ")";
    PyObject* r = PyRun_String(call.c_str(), Py_eval_input, globals_, globals_);
    Outcome out;
    if (!r) {
      PyErr_Print();
      return out;
    }
    if (PyTuple_Check(r) && PyTuple_GET_SIZE(r) == 3) {
      out.kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(r, 0));
      out.type = PyUnicode_AsUTF8(PyTuple_GET_ITEM(r, 1));
      out.text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(r, 2));
    }
    Py_DECREF(r);
    // What the call left for the main queue runs now, as the run loop would run it.
    PyRun_SimpleString("import gc; gc.collect()");
    host::drainMainQueue();
    PyRun_SimpleString("import gc; gc.collect()");
    return out;
  }

  static test::TempDir* home_;
  static PyObject* globals_;
};

test::TempDir* HostileCalls::home_ = nullptr;
PyObject* HostileCalls::globals_ = nullptr;

bool isZero(const Outcome& out) {
  return out.kind == "returned" &&
         (out.text == "None" || out.text == "0" || out.text == "False" || out.text == "0.0" || out.text == "b''");
}

// An initialiser of the class that fails on one of the rows: the receiver it
// leaves is half made. Empty when none fails inside the class's own code.
std::string halfMadeReceiver(const std::string& cls, const std::vector<Operation>& ops) {
  for (const Operation& op : ops) {
    if (!host::isInitialiser(op.method->selector) || op.sig.args.empty()) continue;
    for (const auto& [info, args] : argumentRows(op.sig)) {
      if (info.rejected) continue;
      std::string name = pythonName(op.method->selector);
      Outcome out = HostileCalls::attempt("autoclass('" + cls + "').alloc()", name, args);
      // A TypeError may come from the bridge, before the initialiser ran.
      if (out.kind == "raised" && out.type != "TypeError" && out.type != "OverflowError")
        return "half_made(autoclass('" + cls + "'), '" + name + "', " + args + ")";
    }
  }
  return {};
}

TEST_P(HostileCalls, EveryOperationReturnsOrRaises) {
  const std::string name = GetParam();
  host::Class* cls = host::lookUpClass(name);
  ASSERT_NE(cls, nullptr);
  const std::string proxy = "autoclass('" + name + "')";

  struct Receiver {
    std::string what;
    std::string expr;
    bool pending;  // no initialiser has succeeded on it
  };
  std::vector<Receiver> receivers;
  const auto instance_ops = operations(cls, false);
  // A class whose allocation hands out a shared, made object (a singleton) has no
  // uninitialised instance to call; nor has one that cannot be allocated.
  host::id first = host::alloc(cls);
  const bool fresh = first && host::alloc(cls) != first;
  first.reset();
  if (fresh) {
    receivers.push_back({"uninitialised", proxy + ".alloc()", true});
    std::string half = halfMadeReceiver(name, instance_ops);
    if (!half.empty()) receivers.push_back({"half made", half, true});
  }
  Outcome made = attempt(proxy, "new", "()");
  if (made.kind == "returned" && made.text != "None") receivers.push_back({"initialised", proxy + ".new()", false});

  int calls = 0;
  for (const Receiver& r : receivers) {
    for (const Operation& op : instance_ops) {
      const std::string& sel = op.method->selector;
      for (const auto& [info, args] : argumentRows(op.sig)) {
        // A valid call of an initialised object is its ordinary work (some of it
        // waits for the game selection by design), not a hostile call.
        if (!r.pending && !info.rejected && (op.sig.args.empty() || info.row == Row::Plain)) continue;
        std::string receiver = r.pending ? "(lambda o: (watch(o), o)[1])(" + r.expr + ")" : r.expr;
        Outcome out = attempt(receiver, pythonName(sel), args);
        ++calls;
        const std::string where = name + " (" + r.what + ") " + sel + " with " + info.name + " " + args.substr(0, 120) +
                                  ": " + out.kind + " " + out.type + " " + out.text;
        ASSERT_FALSE(out.kind.empty()) << where;
        if (info.rejected) {
          EXPECT_TRUE(out.kind == "raised" && (out.type == "TypeError" || out.type == "OverflowError")) << where;
        }
        if (r.pending && !info.rejected && !host::isInitialiser(sel) && sel != "class") {
          EXPECT_TRUE(isZero(out) || (out.kind == "raised" && out.type == "TypeError")) << where;
        }
        // An object that no initialiser succeeded on is as inert passed as it is called.
        if (isUnmade(info.row)) {
          EXPECT_TRUE(isZero(out) || (out.kind == "raised" && out.type == "TypeError")) << where;
        }
        // An initialiser that succeeded made an ordinary object, which others may hold.
        const bool made_it = host::isInitialiser(sel) && out.kind == "returned" && out.text != "None";
        if ((r.pending || isUnmade(info.row)) && !made_it) {
          EXPECT_TRUE(watched.expired()) << "the " << (isUnmade(info.row) ? "argument" : "receiver")
                                         << " is still held after " << where;
        }
      }
    }
  }
  for (const Operation& op : operations(cls, true)) {
    for (const auto& [info, args] : argumentRows(op.sig)) {
      if (!info.rejected && op.sig.args.empty()) continue;
      Outcome out = attempt(proxy, pythonName(op.method->selector), args);
      ++calls;
      const std::string where = name + " +" + op.method->selector + " with " + info.name + " " + args.substr(0, 120) +
                                ": " + out.kind + " " + out.type + " " + out.text;
      ASSERT_FALSE(out.kind.empty()) << where;
      if (info.rejected) {
        EXPECT_TRUE(out.kind == "raised" && (out.type == "TypeError" || out.type == "OverflowError")) << where;
      }
      if (isUnmade(info.row)) {
        EXPECT_TRUE(isZero(out) || (out.kind == "raised" && out.type == "TypeError")) << where;
        EXPECT_TRUE(watched.expired()) << "the argument is still held after " << where;
      }
    }
  }
  RecordProperty("calls", calls);
}

std::vector<std::string> registeredClassNames() {
  std::vector<std::string> names;
  for (host::Class* c : host::allClasses()) names.push_back(c->name());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Registered, HostileCalls, testing::ValuesIn(registeredClassNames()),
                         [](const testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

}  // namespace
