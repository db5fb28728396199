/*
 * Tests how host::frameworkModulePath names a module's library and how host::loadFrameworkModule
 * loads it, against a temporary bundle. The suite builds the bundle once and points RENHOST_BUNDLE
 * at it, and only then starts the Python interpreter. A successful load must return the module's
 * definition object. Each failure must instead return null and leave a pending ImportError whose
 * message prefix and name attribute identify the requested module. pendingImportError takes that
 * pending exception and releases it, so the next case starts with no error set.
 */
#include "host/frameworks/framework_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A bundle of our own, named before anything asks for the main bundle: its
// Frameworks/ holds the sample module, a file that is no library and a library
// under a name whose init function it lacks.
class FrameworkModule : public testing::Test {
 protected:
  // Runs once for the whole suite, so every case sees the same bundle and the same interpreter.
  static void SetUpTestSuite() {
    bundle_ = new test::TempDir();
    fs::path frameworks = *bundle_ / "Frameworks";
    fs::create_directories(frameworks);
    fs::copy_file(RENHOST_APP_DIR "/Frameworks/sample_extension.so", frameworks / "sample_extension.so");
    // The same library is copied under a second name, so the loader looks for PyInit_renamed, the
    // last dotted component, in a library built as sample_extension.
    fs::copy_file(RENHOST_APP_DIR "/Frameworks/sample_extension.so", frameworks / "pkg.renamed.so");
    test::writeFile(frameworks / "broken.so", "not a library");
    setenv("RENHOST_BUNDLE", bundle_->str().c_str(), 1);
    // The argument 0 keeps Python from installing its signal handlers in the test process.
    Py_InitializeEx(0);
  }

  // Turns the pending exception into text for assertions, prefixing "not an ImportError: " when
  // the type differs so that a prefix check fails visibly; when name is given, it also copies the
  // exception's name attribute, or an empty string if there is none.
  static std::string pendingImportError(std::string* name = nullptr) {
    if (!PyErr_Occurred()) return "no error set";
    PyObject *type, *value, *tb;
    // PyErr_Fetch clears the error indicator and hands over the three references, which are
    // released at the end.
    PyErr_Fetch(&type, &value, &tb);
    // Normalising makes value an exception instance, so str() and the attribute lookup act on the
    // real exception.
    PyErr_NormalizeException(&type, &value, &tb);
    std::string text = PyErr_GivenExceptionMatches(type, PyExc_ImportError) ? "" : "not an ImportError: ";
    if (PyObject* s = PyObject_Str(value)) {
      text += PyUnicode_AsUTF8(s);
      Py_DECREF(s);
    }
    if (name) {
      PyObject* n = PyObject_GetAttrString(value, "name");
      *name = n && PyUnicode_Check(n) ? PyUnicode_AsUTF8(n) : "";
      Py_XDECREF(n);
      // Drops the AttributeError that the lookup sets when the exception has no name attribute.
      PyErr_Clear();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
  }

  static test::TempDir* bundle_;
};

test::TempDir* FrameworkModule::bundle_ = nullptr;

// The dotted name is kept whole, dots included, with ".so" appended under Frameworks/.
TEST_F(FrameworkModule, ItsPathIsTheDottedNameInFrameworks) {
  EXPECT_EQ(host::frameworkModulePath("renpy.display.matrix"),
            (*bundle_ / "Frameworks/renpy.display.matrix.so").string());
}

TEST_F(FrameworkModule, APresentModuleGivesWhatItsOwnInitGives) {
  PyObject* def = host::loadFrameworkModule("sample_extension");
  ASSERT_NE(def, nullptr) << pendingImportError();
  EXPECT_TRUE(PyObject_TypeCheck(def, &PyModuleDef_Type)) << "a definition for multi-phase initialisation";
  // The definition must come from the library's own init, so it carries the library's module name.
  EXPECT_STREQ(reinterpret_cast<PyModuleDef*>(def)->m_name, "sample_extension");
}

TEST_F(FrameworkModule, FailuresAreImportErrorsThatSayWhat) {
  struct Case {
    const char* module;
    const char* says;
  } cases[] = {
      {"renpy.encryption", "module 'renpy.encryption' is not included in this engine build (no "},
      {"broken", "cannot load module 'broken': "},
      {"pkg.renamed", "module 'pkg.renamed' has no PyInit_renamed in "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::loadFrameworkModule(c.module), nullptr) << c.module;
    std::string name;
    std::string message = pendingImportError(&name);
    // rfind at position 0 is a prefix test, because the text after each prefix (a path or the
    // loader's message) varies.
    EXPECT_EQ(message.rfind(c.says, 0), 0u) << message;
    // The name attribute must equal the requested dotted name, not just its last component.
    EXPECT_EQ(name, c.module);
  }
}

}  // namespace
