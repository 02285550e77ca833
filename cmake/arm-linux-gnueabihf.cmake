# Cross build for 32-bit arm Linux with hardware floating point (armv7l,
# Debian's armhf: ARMv7-A with VFPv3-D16) with Debian's
# g++-arm-linux-gnueabihf, run under qemu-user's qemu-arm as a Cortex-A7,
# the ARMv7 of the Raspberry Pi 2: qemu's default processor would run
# instructions of later ones too.

set(toolchain_prefix arm-linux-gnueabihf)
set(toolchain_emulator qemu-arm)
set(toolchain_cpus cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
