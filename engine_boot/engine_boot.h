// The engine boot: turns the engine root into a running interpreter that runs the
// engine's main script, on the calling thread, once per process.
#pragma once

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
