# libarm7_flash.cmake - puts a program on the board through the LPC2103's
# serial boot loader with lpc21isp (Debian package lpc21isp).
#
#   cmake -DHEX=prog.hex -DPORT=/dev/ttyUSB0 [-DBAUD=38400] [-DCONTROL=ON]
#         [-DLPC21ISP=/usr/bin/lpc21isp] -P libarm7_flash.cmake
#
# The boot loader runs from the board's 20 MHz crystal; lpc21isp fills in
# the vector checksum that the boot loader's valid-user-code check needs.
# CONTROL (default ON) lets lpc21isp drive the board's reset from DTR and
# P0.14 from RTS, so the board enters the boot loader and, after the
# download, runs the program; with CONTROL OFF the board must be put into
# the boot loader by hand (P0.14 low while it comes out of reset). A
# pseudo-terminal (the simulator's boot loader) is always run without it.

set(LIBARM7_CRYSTAL_KHZ 20000)
# 38400 baud: the boot loader's divisor from the 5 MHz PCLK of a 20 MHz
# crystal is within 2 % there; faster rates drift further.
set(default_baud 38400)

if(NOT DEFINED PORT OR "${PORT}" STREQUAL "")
  message(FATAL_ERROR "no serial port given: PORT=/dev/ttyUSB0 (the board's console line)")
endif()
if(NOT EXISTS "${PORT}")
  message(FATAL_ERROR "serial port ${PORT} does not exist (is the board plugged in?)")
endif()
if(NOT DEFINED HEX OR NOT EXISTS "${HEX}")
  message(FATAL_ERROR "program image '${HEX}' does not exist: build it first")
endif()
if(NOT DEFINED BAUD OR "${BAUD}" STREQUAL "")
  set(BAUD ${default_baud})
endif()
if(NOT BAUD MATCHES "^[0-9]+$")
  message(FATAL_ERROR "BAUD=${BAUD} is not a number of bits per second")
endif()
if(NOT DEFINED CONTROL)
  set(CONTROL ON)
endif()
if(NOT DEFINED LPC21ISP OR "${LPC21ISP}" STREQUAL "")
  find_program(LPC21ISP lpc21isp)
endif()
if(NOT LPC21ISP)
  message(FATAL_ERROR "lpc21isp not found: apt-get install lpc21isp")
endif()

# A pseudo-terminal (the simulator's --isp link) has no DTR or RTS line:
# lpc21isp's control would fail on every toggle, so it stays off there.
file(REAL_PATH "${PORT}" port_device)
if(CONTROL AND port_device MATCHES "^/dev/pts/")
  message(STATUS "${PORT} is a pseudo-terminal (${port_device}), without DTR and RTS: no reset control")
  set(CONTROL OFF)
endif()

set(format -hex)
if(HEX MATCHES "\\.bin$")
  set(format -bin)
endif()
set(control)
if(CONTROL)
  set(control -control)
endif()
message(STATUS "flashing ${HEX} through ${PORT} at ${BAUD} baud (crystal ${LIBARM7_CRYSTAL_KHZ} kHz)")
execute_process(
  COMMAND "${LPC21ISP}" ${control} ${format} "${HEX}" "${PORT}" ${BAUD} ${LIBARM7_CRYSTAL_KHZ}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lpc21isp failed (${rc}): check the wiring (README, 'Putting a program on the board')")
endif()
