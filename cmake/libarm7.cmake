# libarm7.cmake - libarm7_add_program(name [WHOLE_LIBRARY] src...)
#
# Builds name.elf from the sources linked with libarm7 and the LPC2103
# linker script, then name.hex, name.bin, name.map and the size report
# name.size.txt (also printed), and checks the memory map of the link.
# Two more targets come with it:
#   name-run    runs the program in the simulator (lpc2103-sim, found in the
#               library's build or install tree, or LIBARM7_SIM), with the
#               options of the cache variable LIBARM7_RUN_ARGS, from the
#               program's source folder (relative paths are the folder's)
#   name-flash  puts name.hex on a board through its boot loader with
#               lpc21isp (LIBARM7_FLASH_PORT, LIBARM7_FLASH_BAUD,
#               LIBARM7_FLASH_CONTROL; cmake/libarm7_flash.cmake)
# WHOLE_LIBRARY links every function and global of libarm7 into the image,
# used or not (for images whose functions are called from outside, e.g. by
# the simulator's tests).

# Link feature for WHOLE_LIBRARY (CMake's own WHOLE_ARCHIVE is not offered
# for bare-metal targets).
set(CMAKE_LINK_LIBRARY_USING_LIBARM7_WHOLE
    "LINKER:--whole-archive" "<LINK_ITEM>" "LINKER:--no-whole-archive")
set(CMAKE_LINK_LIBRARY_USING_LIBARM7_WHOLE_SUPPORTED TRUE)

set(LIBARM7_RUN_ARGS "" CACHE STRING "Options of lpc2103-sim for the NAME-run targets, e.g. --time 3s")
set(LIBARM7_FLASH_PORT "/dev/ttyUSB0" CACHE STRING "Serial port of the board for the NAME-flash targets")
set(LIBARM7_FLASH_BAUD "38400" CACHE STRING "Baud rate of the boot loader for the NAME-flash targets")
option(LIBARM7_FLASH_CONTROL "NAME-flash drives reset (DTR) and P0.14 (RTS)" ON)
# The simulator: the checkout's build, an install tree's bin, or the PATH.
find_program(LIBARM7_SIM lpc2103-sim
  HINTS "${LIBARM7_PATH}/build/sim" "${LIBARM7_PATH}/../../bin"
  DOC "The board simulator for the NAME-run targets")

function(libarm7_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "WHOLE_LIBRARY" "" "")
  if(NOT ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "libarm7_add_program(${name}): no source files given")
  endif()

  if(NOT TARGET libarm7)
    add_subdirectory("${LIBARM7_PATH}/libarm7" "${CMAKE_BINARY_DIR}/libarm7")
  endif()

  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_property(TARGET ${name} APPEND PROPERTY
    LINK_DEPENDS "${LIBARM7_PATH}/libarm7/lpc2103.ld")
  if(ARG_WHOLE_LIBRARY)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:LIBARM7_WHOLE,libarm7>")
  else()
    target_link_libraries(${name} PRIVATE libarm7)
    target_link_options(${name} PRIVATE "LINKER:--gc-sections")
  endif()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  target_link_options(${name} PRIVATE "LINKER:-Map=${dir}/${name}.map")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DELF=$<TARGET_FILE:${name}>"
            "-DNAME=${name}"
            "-DNM=${LIBARM7_NM}"
            "-DSIZE=${LIBARM7_SIZE}"
            "-DOBJCOPY=${LIBARM7_OBJCOPY}"
            -P "${LIBARM7_PATH}/cmake/libarm7_postlink.cmake"
    BYPRODUCTS "${dir}/${name}.hex" "${dir}/${name}.bin" "${dir}/${name}.size.txt"
    VERBATIM)

  separate_arguments(run_args UNIX_COMMAND "${LIBARM7_RUN_ARGS}")
  if(LIBARM7_SIM)
    # From the program's source folder, so that the files LIBARM7_RUN_ARGS
    # names (--wiring wiring.json, --vcd t.vcd) are the folder's own.
    add_custom_target(${name}-run
      COMMAND "${LIBARM7_SIM}" "$<TARGET_FILE:${name}>" ${run_args}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      DEPENDS ${name} USES_TERMINAL VERBATIM)
  else()
    add_custom_target(${name}-run
      COMMAND "${CMAKE_COMMAND}" -E echo
              "lpc2103-sim not found: build it (make in the libarm7 checkout) or pass -DLIBARM7_SIM=/path/to/lpc2103-sim"
      COMMAND "${CMAKE_COMMAND}" -E false
      VERBATIM)
  endif()
  add_custom_target(${name}-flash
    COMMAND "${CMAKE_COMMAND}" "-DHEX=${dir}/${name}.hex" "-DPORT=${LIBARM7_FLASH_PORT}"
            "-DBAUD=${LIBARM7_FLASH_BAUD}" "-DCONTROL=${LIBARM7_FLASH_CONTROL}"
            -P "${LIBARM7_PATH}/cmake/libarm7_flash.cmake"
    DEPENDS ${name} USES_TERMINAL VERBATIM)
endfunction()
