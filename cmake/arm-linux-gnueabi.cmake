# Cross build for 32-bit arm Linux with software floating point (armv5tel,
# Debian's armel: ARMv5TE and later, so ARMv6 boards such as the first
# Raspberry Pi and the Zero, which Debian's armhf, ARMv7-A, does not run on)
# with Debian's g++-arm-linux-gnueabi, run under qemu-user's qemu-arm.  The
# tests run its programs as the oldest of those processors, and the static
# program as one of each generation since.

set(toolchain_prefix arm-linux-gnueabi)
set(toolchain_emulator qemu-arm)
set(toolchain_cpus arm926 arm1176 cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
