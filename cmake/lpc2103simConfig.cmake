# The board simulator's library for a user's own C++ tests:
#   find_package(lpc2103sim REQUIRED)
#   target_link_libraries(my_tests PRIVATE lpc2103sim::lpc2103sim GTest::gtest_main)
# It needs what the library was built with: libelf (through pkg-config),
# nlohmann-json and CLI11 (Debian's libelf-dev, nlohmann-json3-dev,
# libcli11-dev); the Unicorn engine, when chosen, loads libunicorn.so.2
# (libunicorn2) at run time.
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_dependency(nlohmann_json CONFIG)
find_dependency(CLI11 CONFIG)
include(${CMAKE_CURRENT_LIST_DIR}/lpc2103simTargets.cmake)
