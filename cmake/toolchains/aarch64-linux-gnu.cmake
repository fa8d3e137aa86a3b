# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu);
# test programs run under qemu-user (qemu-aarch64), which ctest calls by
# itself through the emulator setting below.
#
#   cmake -S . -B build-arm --toolchain cmake/toolchains/aarch64-linux-gnu.cmake -DSPEECH_DSP_BUILD_PYTHON=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers of the target only; programs of the build machine.
set(SPEECH_DSP_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${SPEECH_DSP_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SPEECH_DSP_QEMU_AARCH64 qemu-aarch64)
if(SPEECH_DSP_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SPEECH_DSP_QEMU_AARCH64} -L ${SPEECH_DSP_AARCH64_SYSROOT})
endif()
