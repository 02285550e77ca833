# Cross build for 32-bit arm Linux with hardware floating point (armv7l,
# Debian's armhf: ARMv7-A with VFPv3-D16) with Debian's
# g++-arm-linux-gnueabihf, run under qemu-user's qemu-arm.

set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(toolchain_prefix arm-linux-gnueabihf)
set(toolchain_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
