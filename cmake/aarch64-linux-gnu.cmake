# Cross build for the board: 64-bit ARM Linux, with Debian's cross compiler.
# Test programs built here run under user-mode emulation (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELNOR_AARCH64_EMULATOR NAMES qemu-aarch64-static qemu-aarch64)
if(VELNOR_AARCH64_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELNOR_AARCH64_EMULATOR})
endif()
