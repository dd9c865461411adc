# One entry for everything. Each target first installs what is missing.
#   make        build the simulator, the library, the examples and the tests
#   make run    build, then run the demonstration program assertPin in the
#               simulator until interrupted (RUN_ARGS adds options)
#   make test   build, then run the whole test suite
#   make bench  build, then print the figures (speed, tone accuracy, size)
#   make flash PORT=/dev/ttyUSB0 [PROGRAM=path/prog.hex] [BAUD=38400]
#               put a program (default assertPin) on a board through its
#               serial boot loader with lpc21isp (CONTROL=0: no DTR/RTS)
#   make pictures  redraw the documentation's pictures (docs/images)
#   make install PREFIX=/opt/libarm7   the simulator, the library and the
#               CMake files, for programs built outside this checkout; the
#               simulator's C++ library and the Python module (docs/python.md)
#   make test SANITIZE=1   the same, built with AddressSanitizer and
#               UndefinedBehaviorSanitizer in build-sanitize/ (slower)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_OPTIONS += -DLPC2103_SANITIZE=ON
endif
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM := $(BUILD_DIR)/sim/lpc2103-sim
ASSERTPIN_ELF := $(BUILD_DIR)/firmware/assertPin/assertPin.elf
RUN_ARGS ?= --pins P0.9,TXD0

ASSERTPIN_HEX := $(BUILD_DIR)/firmware/assertPin/assertPin.hex
PROGRAM ?= $(ASSERTPIN_HEX)
BAUD ?= 38400
CONTROL ?= 1
PREFIX ?= /usr/local

.PHONY: all deps configure build run test bench pictures flash install clean

# No "Entering/Leaving directory" lines from the build's own makes.
MAKEFLAGS += --no-print-directory

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# A user sees the banner and the tone: the build goes to a log, shown only
# when it fails (the first build says that it is under way).
RUN_LOG := $(BUILD_DIR)/make-run.log
run: configure
	@if [ ! -x $(SIM) ] || [ ! -f $(ASSERTPIN_ELF) ]; then echo "make run: building the simulator and assertPin (log in $(RUN_LOG))"; fi
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lpc2103-sim firmware_assertPin >$(RUN_LOG) 2>&1 || { cat $(RUN_LOG); exit 1; }
	@$(SIM) $(ASSERTPIN_ELF) $(RUN_ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lpc2103-bench
	$(BUILD_DIR)/bench/lpc2103-bench

pictures: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target pictures

flash: configure
	@if [ "$(PROGRAM)" = "$(ASSERTPIN_HEX)" ]; then cmake --build $(BUILD_DIR) -j $(JOBS) --target firmware_assertPin; fi
	@cmake -DHEX="$(PROGRAM)" -DPORT="$(PORT)" -DBAUD="$(BAUD)" -DCONTROL="$(CONTROL)" -P cmake/libarm7_flash.cmake

install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD_DIR)
