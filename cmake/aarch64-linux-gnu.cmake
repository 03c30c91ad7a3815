# Cross build for 64-bit ARM Linux with Debian's cross compilers; the
# programs run under qemu-user (no binfmt needed: CTest calls it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(SONIVO_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(SONIVO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONIVO_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
# GoogleTest is built from its sources with the cross compiler.
set(SONIVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the project")
