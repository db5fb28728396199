# The application: SDL_main (kept apart from the launcher library, so that tests
# can stand in for the engine boot it hands over to) and the executable.
renhost_add_library(launcher_main sdl_main.cpp)
target_link_libraries(launcher_main_impl PUBLIC launcher host_app_shell host_uikit)

add_executable(renhost main.cpp)
target_include_directories(renhost PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(renhost PRIVATE launcher_main host_app_shell)
if(TARGET engine_boot)
  target_link_libraries(renhost PRIVATE engine_boot)
endif()
# The classes the engine's scripts reach through the bridge (the movie overlay,
# the log line); their folder comes later in the tree, hence the late look-up.
target_link_libraries(renhost PRIVATE $<TARGET_NAME_IF_EXISTS:engine_services>)
# The platform classes that the engine's phone paths reach by name: the store
# helper (Foundation's and UIKit's come with their layers).
target_link_libraries(renhost PRIVATE host_storekit)
set_target_properties(renhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RENHOST_APP_DIR}/bin)
