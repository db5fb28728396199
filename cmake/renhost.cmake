# renhost_add_library(NAME SOURCES...)
#
# Classes register themselves with host/runtime from static initialisers, and
# nothing refers to most of them by symbol (they are found by name), so every
# library is linked whole. NAME is what others link; NAME_impl holds the code and
# takes the library's own dependencies and include paths.
function(renhost_add_library name)
  add_library(${name}_impl STATIC ${ARGN})
  target_include_directories(${name}_impl PUBLIC ${CMAKE_SOURCE_DIR})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_impl>")
endfunction()

# renhost_add_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [PROPERTIES ctest properties...])
# A GoogleTest executable, registered with CTest as one test per case.
function(renhost_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    RENHOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    RENHOST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    RENHOST_APP_DIR="${RENHOST_APP_DIR}")
  # Tests labelled asan or tsan also run in the sanitizer builds of the test command.
  if("asan" IN_LIST T_LABELS OR "tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY RENHOST_SANITIZE_TARGETS ${name})
  endif()
  include(GoogleTest)
  # Test discovery would split a list of labels, so they travel joined as one
  # ("asan-tsan"); ctest -L takes a regular expression and still finds each.
  # An empty label would take the next property's name as its value.
  string(REPLACE ";" "-" labels "${T_LABELS}")
  set(properties ${T_PROPERTIES})
  if(labels)
    list(PREPEND properties LABELS "${labels}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
