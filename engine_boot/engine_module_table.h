// The engine's compiled modules, registered as built-in modules before the
// interpreter starts: 64 entries, then an entry whose name and function are null.
#pragma once

#include <Python.h>

#include <cstddef>

extern struct _inittab engine_module_table[];

// Entries before the terminator.
inline constexpr std::size_t engine_module_count = 64;
