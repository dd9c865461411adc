# The documentation's pictures, drawn by lpc2103-pictures from the board's
# facts and from a trace of a wired example:
#   docs/images/pin-map.svg       every port-0 pin, its logical pin, its functions
#   docs/images/spi-waveform.svg  examples/spi reading its EEPROM back
# MODE=write puts them into docs/images (`make pictures`); MODE=check draws
# them into WORK and fails when a committed picture differs (the suite).
#   cmake -DMODE=write|check -DPICTURES=... -DSIM=... -DEXAMPLES_DIR=...
#         -DSOURCE_DIR=... -DWORK=... -P pictures.cmake
foreach(var MODE PICTURES SIM EXAMPLES_DIR SOURCE_DIR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pictures.cmake: ${var} not given")
  endif()
endforeach()
set(images "${SOURCE_DIR}/docs/images")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
endfunction()

run("${PICTURES}" pin-map "${WORK}/pin-map.svg")
# The last exchange of examples/spi: READ at 0x20, then the four bytes the
# EEPROM sends back on MISO (chip select low from 5339 us to 5369 us).
run("${SIM}" "${EXAMPLES_DIR}/spi.elf" --wiring "${SOURCE_DIR}/examples/spi/wiring.json" --time 6ms --strict
    --console none --pins L14,L11,L12,L13 --vcd "${WORK}/spi.vcd")
run("${PICTURES}" waveform "${WORK}/spi.vcd" 5336 5372
    "examples/spi: READ 0x20 and four bytes back from the EEPROM (L14 CS, L11 CLK, L12 MOSI, L13 MISO)"
    "${WORK}/spi-waveform.svg")

foreach(picture pin-map.svg spi-waveform.svg)
  if(MODE STREQUAL "write")
    file(COPY_FILE "${WORK}/${picture}" "${images}/${picture}")
    message(STATUS "wrote docs/images/${picture}")
  else()
    file(READ "${WORK}/${picture}" drawn)
    set(committed "")
    if(EXISTS "${images}/${picture}")
      file(READ "${images}/${picture}" committed)
    endif()
    if(NOT drawn STREQUAL committed)
      message(FATAL_ERROR "docs/images/${picture} is out of date: run `make pictures` and commit it")
    endif()
  endif()
endforeach()
