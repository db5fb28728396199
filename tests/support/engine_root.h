#pragma once

#include <filesystem>
#include <string>

namespace test {

// Which of the standard library's marks an engine root carries.
enum class StdlibLayout {
  SitePyc,  // lib/pythonX.Y/site.pyc (the compiled site module, no site.py)
  Zip,      // lib/pythonXY.zip (an empty archive) and site.py
  Both,     // site.pyc and the archive
  None,     // the library without either mark
  Broken,   // site.pyc and nothing else: the interpreter cannot start on it
};

struct EngineRootOptions {
  StdlibLayout layout = StdlibLayout::SitePyc;
  std::string pythonVersion = "3.11";  // the linked interpreter's
};

// Makes "<gameFolder>/base" with lib/pythonX.Y holding the system's standard
// library (links to the entries of /usr/lib/pythonX.Y) and the marks the layout
// asks for; an isolated interpreter starts on it. Returns the engine root.
std::filesystem::path makeEngineRoot(const std::filesystem::path& gameFolder, const EngineRootOptions& options = {});

// Python source of a main script that runs body (which may fill the dict
// `checks`), then writes what the interpreter saw as JSON to the file named by
// $RENHOST_REPORT, or to standard output when that is unset.
std::string reportingMainScript(const std::string& body = "");

// Python source that makes the dotted built-in module names importable as
// submodules of their packages, and puts the installed engine's Python
// packages on the search path.
std::string dottedBuiltinFinder();

}  // namespace test
