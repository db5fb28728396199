# The application: SDL_main (kept apart from the launcher library, so that tests
# can stand in for the engine boot it hands over to) and the executable.
renhost_add_library(launcher_main sdl_main.cpp)
target_link_libraries(launcher_main_impl PUBLIC launcher host_app_shell host_uikit)

add_executable(renhost main.cpp)
target_include_directories(renhost PRIVATE ${CMAKE_SOURCE_DIR})
# With the engine boot SDL_main hands over to, and the classes the engine's
# scripts reach through the bridge (the movie overlay, the log line, and the
# store helper of the engine's phone paths).
target_link_libraries(renhost PRIVATE launcher_main engine_boot engine_services host_storekit host_app_shell)
set_target_properties(renhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RENHOST_APP_DIR}/bin)
