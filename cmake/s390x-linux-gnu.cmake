# Cross build for IBM Z Linux (s390x, Debian's s390x: z196 and later, the
# one big-endian processor of Debian's) with Debian's g++-s390x-linux-gnu,
# run under qemu-user's qemu-s390x.

set(toolchain_prefix s390x-linux-gnu)
set(toolchain_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
