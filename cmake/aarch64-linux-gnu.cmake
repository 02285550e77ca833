# Cross build for 64-bit arm Linux (aarch64, Debian's arm64) with Debian's
# g++-aarch64-linux-gnu, run under qemu-user's qemu-aarch64.

set(toolchain_prefix aarch64-linux-gnu)
set(toolchain_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
