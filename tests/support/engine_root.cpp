/*
 * Lays out an engine folder under gameFolder/base for the Python embedding tests. Its
 * lib/pythonX.Y links each entry of the system standard library, with site either linked as source
 * or replaced by a copied sourceless .pyc, and an empty pythonXY.zip may sit beside it. The two
 * other functions return Python source text: a meta-path finder for dotted built-in module names,
 * and a main script that runs the caller's checks and then dumps interpreter state as JSON.
 */
#include "tests/support/engine_root.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace test {

namespace {

// An archive with no entries: only the end-of-central-directory record.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

}  // namespace

fs::path makeEngineRoot(const fs::path& gameFolder, const EngineRootOptions& options) {
  const std::string v = options.pythonVersion;
  std::string nodot = v;
  // Drops the dots for the zip and bytecode names: "3.11" becomes "311".
  nodot.erase(std::remove(nodot.begin(), nodot.end(), '.'), nodot.end());
  const fs::path system = "/usr/lib/python" + v;
  const fs::path root = gameFolder / "base";
  const fs::path lib = root / "lib" / ("python" + v);
  fs::create_directories(lib);

  // SitePyc, Both and Broken get the compiled site; Zip and Both get the zip. Broken links nothing
  // from the system, so its lib holds site.pyc alone.
  const bool pyc = options.layout == StdlibLayout::SitePyc || options.layout == StdlibLayout::Both ||
                   options.layout == StdlibLayout::Broken;
  const bool zip = options.layout == StdlibLayout::Zip || options.layout == StdlibLayout::Both;

  if (options.layout != StdlibLayout::Broken) {
    if (!fs::is_directory(system)) throw std::runtime_error("no standard library at " + system.string());
    for (const auto& entry : fs::directory_iterator(system)) {
      std::string name = entry.path().filename().string();
      // Third-party package folders and the bytecode cache are left out of the link farm.
      if (name == "site-packages" || name == "dist-packages" || name == "__pycache__") continue;
      // With the compiled copy in place, the source is not linked, so site can only load from the
      // .pyc.
      if (name == "site.py" && pyc) continue;
      fs::create_symlink(entry.path(), lib / name);
    }
  }
  if (pyc) {
    // A sourceless compiled module loads without its source beside it.
    fs::path compiled = system / "__pycache__" / ("site.cpython-" + nodot + ".pyc");
    if (!fs::exists(compiled)) throw std::runtime_error("no compiled site module at " + compiled.string());
    fs::copy_file(compiled, lib / "site.pyc");
  }
  // For version 3.11 this writes lib/python311.zip, an archive with no entries.
  if (zip) writeFile(root / "lib" / ("python" + nodot + ".zip"), kEmptyZip);
  return root;
}

std::string dottedBuiltinFinder() {
  return R"PY(
import importlib.machinery as _machinery
import sys as _sys

class _DottedBuiltins:
    # The built-in importer answers only lookups without a package path.
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if "." in name and name in _sys.builtin_module_names:
            return _machinery.ModuleSpec(name, _machinery.BuiltinImporter, origin="built-in")
        return None

_sys.meta_path.insert(0, _DottedBuiltins)
_sys.path.append("/usr/lib/python3/dist-packages")
)PY";
}

// The body runs after the preamble, so it can use json, os, signal and sys and fill the checks
// dict; the report then writes to the file named by RENHOST_REPORT, or to standard output when
// that is unset or empty.
std::string reportingMainScript(const std::string& body) {
  std::string script = R"PY(
import json, os, signal, sys
checks = {}
)PY";
  script += body;
  script += R"PY(
report = {
    "argv": sys.argv,
    "orig_argv": sys.orig_argv,
    "executable": sys.executable,
    "path": sys.path,
    "prefix": sys.prefix,
    "exec_prefix": sys.exec_prefix,
    "base_prefix": sys.base_prefix,
    "isolated": sys.flags.isolated,
    "ignore_environment": sys.flags.ignore_environment,
    "no_user_site": sys.flags.no_user_site,
    "utf8_mode": sys.flags.utf8_mode,
    "no_site": sys.flags.no_site,
    "site_imported": "site" in sys.modules,
    "sigint_default": signal.getsignal(signal.SIGINT) is signal.default_int_handler,
    "renpy_platform": os.environ.get("RENPY_PLATFORM"),
    "builtin_module_names": list(sys.builtin_module_names),
    "script": __file__,
    "cwd": os.getcwd(),
    "checks": checks,
}
out = os.environ.get("RENHOST_REPORT")
if out:
    with open(out, "w") as f:
        json.dump(report, f)
else:
    json.dump(report, sys.stdout, indent=1)
    print()
)PY";
  return script;
}

}  // namespace test
