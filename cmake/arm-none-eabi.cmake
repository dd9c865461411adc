# Toolchain for the LPC2103 (ARM7TDMI-S, ARM state) with Debian's
# gcc-arm-none-eabi. The firmware flags themselves, including the one
# optimisation level, come with the libarm7 target (libarm7/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(LIBARM7_GCC arm-none-eabi-gcc)
find_program(LIBARM7_GXX arm-none-eabi-g++)
if(NOT LIBARM7_GCC OR NOT LIBARM7_GXX)
  message(FATAL_ERROR
    "arm-none-eabi-gcc/g++ not found: install Debian's gcc-arm-none-eabi "
    "(apt-get install gcc-arm-none-eabi binutils-arm-none-eabi)")
endif()

set(CMAKE_C_COMPILER ${LIBARM7_GCC})
set(CMAKE_CXX_COMPILER ${LIBARM7_GXX})
set(CMAKE_ASM_COMPILER ${LIBARM7_GCC})

# Nothing can be linked before the library and its linker script exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(LIBARM7_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(LIBARM7_NM arm-none-eabi-nm REQUIRED)
find_program(LIBARM7_SIZE arm-none-eabi-size REQUIRED)
set(CMAKE_OBJCOPY ${LIBARM7_OBJCOPY})
set(CMAKE_NM ${LIBARM7_NM})
set(CMAKE_SIZE ${LIBARM7_SIZE})

set(CMAKE_C_FLAGS_INIT "-mcpu=arm7tdmi-s -marm")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm7tdmi-s -marm")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi-s -marm")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
