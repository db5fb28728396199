// The engine boot: turns the engine root into a running interpreter that runs the
// engine's main script, on the calling thread, once per process.
#pragma once

#include <Python.h>

// argv[0] is the engine root; the other elements reach the engine's sys.argv
// behind the main script. Returns the interpreter's exit code, or, when the
// interpreter fails to initialise, 1 (or the exit code that failure carries).
int engine_main(int argc, char** argv);

// The boot's steps, in the order engine_main calls them.
void engine_set_program_name(const char* argv0);
void engine_set_python_home();
// A new heap string: the base directory, then middle, then tail (either may be
// null); the caller owns it.
char* engine_join_base_path(const char* middle, const char* tail);
void engine_find_main_script();
int engine_register_modules();

// What the boot has derived so far, for inspection.
namespace engine_boot {
const char* base_dir();
const char* script_path();
bool home_found();
bool script_found();
const PyConfig& config();
// The probe names of the linked interpreter's standard library.
const char* site_probe();   // "/lib/python3.11/site.pyc"
const char* zip_probe();    // "/lib/python311.zip"
const char* stdlib_dir();   // "/lib/python3.11"
}  // namespace engine_boot
