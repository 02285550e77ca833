# Cross build for 64-bit RISC-V Linux (riscv64, Debian's riscv64: RV64GC)
# with Debian's g++-riscv64-linux-gnu, run under qemu-user's qemu-riscv64.

set(toolchain_prefix riscv64-linux-gnu)
set(toolchain_emulator qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
