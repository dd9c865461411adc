# libarm7_import.cmake - include this BEFORE project() in a program's
# CMakeLists.txt. Copy it into the program's folder, so that the folder
# names no path of the library:
#
#   cmake_minimum_required(VERSION 3.25)
#   include(libarm7_import.cmake)
#   project(myprog C CXX ASM)
#   libarm7_add_program(myprog main.cpp)
#
# or include it from the library: include(${LIBARM7_PATH}/cmake/libarm7_import.cmake).
# It selects the arm-none-eabi toolchain and defines libarm7_add_program
# (cmake/libarm7.cmake). LIBARM7_PATH, the root of the libarm7 tree (a
# checkout, or PREFIX/share/libarm7 of an install), comes from the CMake
# variable (-DLIBARM7_PATH=...) or else from the environment variable.

if(NOT DEFINED LIBARM7_PATH OR "${LIBARM7_PATH}" STREQUAL "")
  if(DEFINED ENV{LIBARM7_PATH} AND NOT "$ENV{LIBARM7_PATH}" STREQUAL "")
    set(LIBARM7_PATH "$ENV{LIBARM7_PATH}")
  endif()
endif()
if(NOT DEFINED LIBARM7_PATH OR "${LIBARM7_PATH}" STREQUAL "")
  message(FATAL_ERROR
    "LIBARM7_PATH is not set: pass -DLIBARM7_PATH=<root of the libarm7 tree> "
    "or set the environment variable (export LIBARM7_PATH=...)")
endif()
get_filename_component(LIBARM7_PATH "${LIBARM7_PATH}" ABSOLUTE)
if(NOT EXISTS "${LIBARM7_PATH}/libarm7/CMakeLists.txt"
   OR NOT EXISTS "${LIBARM7_PATH}/cmake/arm-none-eabi.cmake")
  # A folder inside the tree (its libarm7/ or cmake/) instead of its root.
  get_filename_component(libarm7_parent "${LIBARM7_PATH}" DIRECTORY)
  if(EXISTS "${libarm7_parent}/libarm7/CMakeLists.txt" AND EXISTS "${libarm7_parent}/cmake/arm-none-eabi.cmake")
    message(FATAL_ERROR
      "LIBARM7_PATH (${LIBARM7_PATH}) is a folder inside the libarm7 tree; it must name the root of the tree, "
      "the folder that holds libarm7/ and cmake/: -DLIBARM7_PATH=${libarm7_parent}")
  endif()
  message(FATAL_ERROR
    "LIBARM7_PATH (${LIBARM7_PATH}) is not the root of a libarm7 tree: "
    "libarm7/CMakeLists.txt or cmake/arm-none-eabi.cmake is missing")
endif()
set(LIBARM7_PATH "${LIBARM7_PATH}" CACHE PATH "Root of the libarm7 tree" FORCE)

if(NOT DEFINED CMAKE_TOOLCHAIN_FILE)
  set(CMAKE_TOOLCHAIN_FILE "${LIBARM7_PATH}/cmake/arm-none-eabi.cmake")
endif()

include("${LIBARM7_PATH}/cmake/libarm7.cmake")
