# Reached only when LIBARM7_PATH names the library's libarm7/ subfolder
# instead of the root of the tree (a program's CMakeLists.txt that says
# include(${LIBARM7_PATH}/cmake/libarm7_import.cmake)): says which folder
# is meant before anything else fails.
get_filename_component(libarm7_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
message(FATAL_ERROR
  "LIBARM7_PATH (${LIBARM7_PATH}) is the library's libarm7/ subfolder; it must name the root of the "
  "libarm7 tree, the folder that holds libarm7/ and cmake/: -DLIBARM7_PATH=${libarm7_root}")
