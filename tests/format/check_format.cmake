# Compiles the two sources against kx_hwlib.h with the firmware's compiler:
# the matched calls give no warning, each mismatched call gives a -Wformat
# warning naming its line.
foreach(var CXX INCLUDE_DIR SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_format.cmake needs -D${var}=")
  endif()
endforeach()
set(flags -mcpu=arm7tdmi-s -marm -ffreestanding -fno-exceptions -fno-rtti -funsigned-char
          -Wall -Wextra -fsyntax-only -I${INCLUDE_DIR})

execute_process(COMMAND ${CXX} ${flags} ${SOURCE_DIR}/matched.cpp
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT "${err}" STREQUAL "")
  message(FATAL_ERROR "matched.cpp should compile without a warning:\n${out}${err}")
endif()

execute_process(COMMAND ${CXX} ${flags} ${SOURCE_DIR}/mismatched.cpp
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
foreach(line 5 6 7)
  if(NOT err MATCHES "mismatched.cpp:${line}:[0-9]+: warning: [^\n]*-Wformat")
    message(FATAL_ERROR "no -Wformat warning for line ${line} of mismatched.cpp:\n${err}")
  endif()
endforeach()
