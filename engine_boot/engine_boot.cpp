/*
 * Boots an embedded Python interpreter from an engine root given as argv[0]. It splits that path
 * into a base directory and a script name, points the interpreter's home and search path at
 * <base>/base when a standard library is found there, and looks for the main script under
 * <base>/base. It then starts the interpreter with that script ahead of the caller's other
 * arguments. All state lives in the file-scope globals the step functions fill in, so engine_main
 * calls them in a fixed order: each later step reads what an earlier one set.
 */
#include "engine_boot/engine_boot.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_boot/engine_module_table.h"

// Two levels so that the version macros expand before being stringized: with major M and minor N,
// ENGINE_STDLIB_DIR becomes "/lib/pythonM.N".
#define ENGINE_STR2(x) #x
#define ENGINE_STR(x) ENGINE_STR2(x)
// Named after the linked interpreter's version, as its own layout is.
#define ENGINE_STDLIB_DIR "/lib/python" ENGINE_STR(PY_MAJOR_VERSION) "." ENGINE_STR(PY_MINOR_VERSION)
// site.pyc inside the library folder marks an unzipped standard library.
#define ENGINE_SITE_PROBE ENGINE_STDLIB_DIR "/site.pyc"
// The zipped library's name has no dot between the versions: "/lib/pythonMN.zip".
#define ENGINE_STDLIB_ZIP "/lib/python" ENGINE_STR(PY_MAJOR_VERSION) ENGINE_STR(PY_MINOR_VERSION) ".zip"

namespace {

// The boot runs once per process and hands everything it makes to the
// interpreter or keeps it here: nothing of it is freed.
char* engine_base_dir = nullptr;
// At first the bare name plus ".py"; engine_find_main_script replaces it with a full path under
// <base>/base when it finds the file.
char* engine_script_path = nullptr;
// The two flags make the home and script lookups run at most once.
bool engine_home_found = false;
bool engine_script_found = false;
// PyConfig_InitIsolatedConfig in engine_main must run before any step writes into this.
PyConfig engine_config;

// putenv keeps this very string in the environment.
char engine_platform_setting[] = "RENPY_PLATFORM=ios-arm64";

// No allocation failure returns to the caller: the process ends with status 1 through _Exit,
// without running atexit handlers.
void* boot_alloc(std::size_t size) {
  void* p = std::malloc(size);
  if (!p) {
    std::fprintf(stderr, "engine boot: out of memory (%zu bytes)\n", size);
    std::_Exit(1);
  }
  return p;
}

char* boot_strdup(const char* s) {
  std::size_t size = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(boot_alloc(size));
  std::memcpy(copy, s, size);
  return copy;
}

// A null result ends the process in the same way as boot_alloc.
wchar_t* boot_decode(const char* s) {
  wchar_t* w = Py_DecodeLocale(s, nullptr);
  if (!w) {
    std::fprintf(stderr, "engine boot: out of memory decoding %s\n", s);
    std::_Exit(1);
  }
  return w;
}

// An existing file that cannot be opened counts as absent.
bool opens_for_reading(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

// Splits argv0 at its last '/' or '\\': "/opt/game/base" gives base directory "/opt/game" and
// script "base.py", while "game" gives "." and "game.py".
void engine_set_program_name(const char* argv0) {
  engine_config.program_name = boot_decode(argv0);

  char* work = boot_strdup(argv0);
  std::size_t length = std::strlen(work);
  // From the last byte down to the second: a leading separator never splits.
  char* separator = nullptr;
  // Index 0 is never examined, so "/game" has no separator: the name stays "/game", the directory
  // ".", and the script becomes "/game.py".
  for (std::size_t i = length; i-- > 1;) {
    if (work[i] == '/' || work[i] == '\\') {
      separator = work + i;
      break;
    }
  }
  const char* name = work;
  const char* directory = ".";
  if (separator) {
    *separator = '\0';
    name = separator + 1;
    directory = work;
  }

  std::size_t nameLength = std::strlen(name);
  // Four extra bytes: ".py" and its terminator, which the second memcpy copies.
  engine_script_path = static_cast<char*>(boot_alloc(nameLength + 4));
  std::memcpy(engine_script_path, name, nameLength);
  std::memcpy(engine_script_path + nameLength, ".py", 4);

  // directory points into work or at a literal, so it is copied before work is freed.
  engine_base_dir = boot_strdup(directory);
  std::free(work);
}

// Null parts count as length 0; engine_set_program_name must have run, or engine_base_dir is still
// null.
char* engine_join_base_path(const char* middle, const char* tail) {
  std::size_t base = std::strlen(engine_base_dir);
  std::size_t mid = middle ? std::strlen(middle) : 0;
  std::size_t end = tail ? std::strlen(tail) : 0;
  auto* joined = static_cast<char*>(boot_alloc(base + mid + end + 1));
  std::memcpy(joined, engine_base_dir, base);
  if (middle) std::memcpy(joined + base, middle, mid);
  if (tail) std::memcpy(joined + base + mid, tail, end);
  joined[base + mid + end] = '\0';
  return joined;
}

void engine_set_python_home() {
  if (engine_home_found) return;

  // The unzipped library is tried first, then the zip; either one alone is enough.
  char* probe = engine_join_base_path("/base", ENGINE_SITE_PROBE);
  bool found = opens_for_reading(probe);
  std::free(probe);
  if (!found) {
    probe = engine_join_base_path("/base", ENGINE_STDLIB_ZIP);
    found = opens_for_reading(probe);
    std::free(probe);
  }
  // Not found: the interpreter computes its home and search path itself.
  if (!found) return;
  engine_home_found = true;

  // One decoded string serves as home, prefix and exec_prefix.
  wchar_t* home = boot_decode(engine_join_base_path("/base", nullptr));
  engine_config.home = home;
  engine_config.prefix = home;
  engine_config.exec_prefix = home;

  // The folder comes before the zip, so a module present in both loads from the folder.
  PyWideStringList_Append(&engine_config.module_search_paths,
                          boot_decode(engine_join_base_path("/base", ENGINE_STDLIB_DIR)));
  PyWideStringList_Append(&engine_config.module_search_paths,
                          boot_decode(engine_join_base_path("/base", ENGINE_STDLIB_ZIP)));
  // Without this flag the interpreter would compute its own search path and ignore the list.
  engine_config.module_search_paths_set = 1;
}

void engine_find_main_script() {
  if (engine_script_found) return;

  // With base "/opt/game" and script "base.py", this tries "/opt/game/base/base.py" first, then
  // "/opt/game/base/main.py".
  char* candidate = engine_join_base_path("/base/", engine_script_path);
  if (opens_for_reading(candidate)) {
    engine_script_found = true;
    engine_script_path = candidate;
    return;
  }
  std::free(candidate);

  candidate = engine_join_base_path("/base/", "main.py");
  if (opens_for_reading(candidate)) {
    engine_script_found = true;
    engine_script_path = candidate;
    return;
  }
  // Neither: the bare name goes on and resolves against the working directory.
  std::free(candidate);
}

// PyImport_ExtendInittab must run before Py_InitializeFromConfig; it returns -1 on failure.
int engine_register_modules() { return PyImport_ExtendInittab(engine_module_table); }

int engine_main(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) {
    std::fprintf(stderr, "engine boot: no engine root given\n");
    return 1;
  }

  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.utf8_mode = 1;
  // The isolated preconfig, with use_environment 0, ignores PYTHON* variables; UTF-8 mode makes
  // byte arguments decode as UTF-8.
  preconfig.use_environment = 0;
  Py_PreInitializeFromBytesArgs(&preconfig, argc, argv);

  engine_register_modules();

  PyConfig_InitIsolatedConfig(&engine_config);

  // A value already present, even an empty one, is the user's and stays.
  if (!std::getenv("RENPY_PLATFORM")) putenv(engine_platform_setting);

  engine_set_program_name(argv[0]);
  engine_set_python_home();

  engine_config.user_site_directory = 0;
  // With parse_argv on, the element after argv[0] is the script the interpreter runs, and
  // everything after it becomes sys.argv[1:].
  engine_config.parse_argv = 1;
  engine_config.install_signal_handlers = 1;

  engine_find_main_script();

  // Built after the lookup, so it carries the script's full path when found.
  std::vector<char*> engine_python_argv;
  // For argc 2, {root, "quit"} becomes {root, script, "quit"}: argc + 1 entries.
  engine_python_argv.reserve(static_cast<std::size_t>(argc) + 1);
  engine_python_argv.push_back(argv[0]);
  engine_python_argv.push_back(engine_script_path);
  for (int i = 1; i < argc; ++i) engine_python_argv.push_back(argv[i]);
  PyConfig_SetBytesArgv(&engine_config, argc + 1, engine_python_argv.data());

  // PyStatus_IsExit covers an initialisation that ends by exiting, and its exit code is returned
  // as it stands.
  PyStatus status = Py_InitializeFromConfig(&engine_config);
  if (PyStatus_Exception(status)) {
    // An interpreter whose initialisation failed is never run.
    if (PyStatus_IsExit(status)) return status.exitcode;
    std::fprintf(stderr, "engine boot: the interpreter failed to initialise: %s: %s\n",
                 status.func ? status.func : "Py_InitializeFromConfig",
                 status.err_msg ? status.err_msg : "(no message)");
    return 1;
  }
  // Runs the main script, finalises the interpreter and returns its exit code.
  return Py_RunMain();
}
