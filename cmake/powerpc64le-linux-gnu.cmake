# Cross build for 64-bit little-endian POWER Linux (ppc64le, Debian's
# ppc64el: POWER8 and later) with Debian's g++-powerpc64le-linux-gnu, run
# under qemu-user's qemu-ppc64le.

set(toolchain_prefix powerpc64le-linux-gnu)
set(toolchain_emulator qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
