# libarm7_postlink.cmake - run after linking a libarm7 program:
#   cmake -DELF=<prog.elf> -DNAME=<prog> -DNM=<nm> -DSIZE=<size>
#         -DOBJCOPY=<objcopy> -P libarm7_postlink.cmake
# Checks the link symbols of the memory map, writes <prog>.hex and <prog>.bin,
# and prints the size report and writes it to <prog>.size.txt. On a failed
# check the ELF is deleted, so the next build links again.

cmake_minimum_required(VERSION 3.25)

foreach(var ELF NAME NM SIZE OBJCOPY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "libarm7_postlink: ${var} not given")
  endif()
endforeach()

get_filename_component(dir "${ELF}" DIRECTORY)

function(fail msg)
  file(REMOVE "${ELF}")
  message(FATAL_ERROR "libarm7 layout check failed for ${NAME}: ${msg}")
endfunction()

execute_process(COMMAND "${NM}" "${ELF}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("${NM} could not read ${ELF}")
endif()

set(symbols _etext _data _edata _bss_start _bss_end _end _stack_end
            _startup Reset_Handler)
string(REPLACE "\n" ";" nm_lines "${nm_out}")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^([0-9a-fA-F]+) [A-Za-z] ([A-Za-z_][A-Za-z0-9_]*)$")
    set(sym "${CMAKE_MATCH_2}")
    if(sym IN_LIST symbols)
      math(EXPR value "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
      set(addr_${sym} ${value})
    endif()
  endif()
endforeach()

foreach(sym IN LISTS symbols)
  if(NOT DEFINED addr_${sym})
    fail("symbol ${sym} is missing")
  endif()
  math(EXPR rem "${addr_${sym}} % 4")
  if(NOT rem EQUAL 0)
    math(EXPR hex "${addr_${sym}}" OUTPUT_FORMAT HEXADECIMAL)
    fail("${sym} = ${hex} is not a multiple of 4")
  endif()
endforeach()

math(EXPR DATA_ORIGIN "0x40000200")
math(EXPR STACK_END "0x40001EDC")
math(EXPR SYS_STACK_TOP "0x40001DCC")
math(EXPR RAM_BASE "0x40000000")
math(EXPR FLASH_SIZE "32768")
math(EXPR RAM_SIZE "8192")

if(NOT addr__startup EQUAL 0)
  fail("_startup (the vector table) is not at address 0")
endif()
if(NOT addr_Reset_Handler EQUAL 60)
  fail("Reset_Handler is not at 0x3C")
endif()
if(NOT addr__data EQUAL DATA_ORIGIN)
  fail("_data is not 0x40000200")
endif()
# The zero-initialised data start at the end of the initialised data,
# rounded up to their own alignment (8 for a long long or a double).
if(addr__bss_start LESS addr__edata)
  fail("_bss_start is below _edata: the zero-initialised data overlap the initialised data")
endif()
if(NOT addr__bss_end EQUAL addr__end)
  fail("_bss_end differs from _end")
endif()
if(NOT addr__stack_end EQUAL STACK_END)
  fail("_stack_end is not 0x40001EDC")
endif()
if(NOT addr__end LESS SYS_STACK_TOP)
  fail("_end is not below the System stack top 0x40001DCC")
endif()
if(addr__edata LESS addr__data OR addr__end LESS addr__bss_start)
  fail("data area bounds out of order")
endif()

math(EXPR data_size "${addr__edata} - ${addr__data}")
math(EXPR bss_size "${addr__end} - ${addr__bss_start}")
math(EXPR flash_used "${addr__etext} + ${data_size}")
if(flash_used GREATER FLASH_SIZE)
  fail("code and initial data (${flash_used} bytes) exceed the 32 KB flash")
endif()
# RAM held by the image: the fault stack below _data, data, bss and the
# fixed mode stacks above the System stack; the System stack gets the rest.
math(EXPR fault_stack "${DATA_ORIGIN} - ${RAM_BASE}")
math(EXPR mode_stacks "${STACK_END} - ${SYS_STACK_TOP}")
math(EXPR ram_used "${fault_stack} + ${addr__end} - ${addr__data} + ${mode_stacks}")
math(EXPR sys_stack "${SYS_STACK_TOP} - ${addr__end}")
math(EXPR flash_pct "(${flash_used} * 1000 / ${FLASH_SIZE} + 5) / 10")
math(EXPR ram_pct "(${ram_used} * 1000 / ${RAM_SIZE} + 5) / 10")

execute_process(COMMAND "${OBJCOPY}" -O ihex "${ELF}" "${dir}/${NAME}.hex" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("objcopy could not write ${NAME}.hex")
endif()
execute_process(COMMAND "${OBJCOPY}" -O binary "${ELF}" "${dir}/${NAME}.bin" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("objcopy could not write ${NAME}.bin")
endif()
execute_process(COMMAND "${SIZE}" -A -x "${ELF}" OUTPUT_VARIABLE size_out)

set(report "${NAME}: memory use\n")
string(APPEND report "  flash: ${flash_used} of ${FLASH_SIZE} bytes (${flash_pct} %): code and constants ${addr__etext}, initial data ${data_size}\n")
string(APPEND report "  RAM:   ${ram_used} of ${RAM_SIZE} bytes (${ram_pct} %): data ${data_size}, bss ${bss_size}, fault stack ${fault_stack}, mode stacks ${mode_stacks}\n")
string(APPEND report "  System stack: ${sys_stack} bytes (_end to 0x40001DCC)\n")
file(WRITE "${dir}/${NAME}.size.txt" "${report}\n${size_out}")
message("${report}")
