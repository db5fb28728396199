# renhost::python: the interpreter the process embeds (Debian's Python 3.11).
#
# By default it is Debian's static, non-PIC libpython, linked into non-PIE
# executables that export their symbols, exactly as Debian links python3 itself:
# the shared library's position-independent code with interposable calls costs
# the engine about a sixth of its CPU. The engine's extension modules carry no
# NEEDED entry on libpython and resolve its symbols from the executable, so each
# process holds one interpreter either way.
option(RENHOST_STATIC_PYTHON "link Debian's static libpython into non-PIE executables" ON)

pkg_check_modules(EMBEDDED_PYTHON REQUIRED python3-embed)
add_library(renhost_python INTERFACE)
add_library(renhost::python ALIAS renhost_python)
target_include_directories(renhost_python SYSTEM INTERFACE ${EMBEDDED_PYTHON_INCLUDE_DIRS})

if(RENHOST_STATIC_PYTHON)
  set(python_version ${EMBEDDED_PYTHON_VERSION})
  find_library(RENHOST_PYTHON_ARCHIVE NAMES libpython${python_version}.a NO_DEFAULT_PATH REQUIRED
    PATHS /usr/lib/python${python_version}/config-${python_version}-${CMAKE_LIBRARY_ARCHITECTURE})
  # The modules built into the archive need expat and zlib; the rest is libc's.
  find_package(EXPAT REQUIRED)
  find_package(ZLIB REQUIRED)
  # Whole, so that every C API function is there for the modules loaded later,
  # not just those the executable happens to call.
  target_link_libraries(renhost_python INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${RENHOST_PYTHON_ARCHIVE}>"
    EXPAT::EXPAT ZLIB::ZLIB ${CMAKE_DL_LIBS} m)
  # The archive is not position-independent, and the modules find the API in the
  # executable's dynamic symbol table.
  target_link_options(renhost_python INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie;-Wl,--export-dynamic>")
else()
  target_link_directories(renhost_python INTERFACE ${EMBEDDED_PYTHON_LIBRARY_DIRS})
  target_link_libraries(renhost_python INTERFACE ${EMBEDDED_PYTHON_LIBRARIES})
endif()
