# Cross build for 32-bit x86 Linux (i686, Debian's i386: the Pentium Pro's
# instructions, with no SSE2) with Debian's g++-i686-linux-gnu, run under
# qemu-user's qemu-i386 as a Pentium III, which has no SSE2 either: qemu's
# default processor has instructions that Debian's i386 may not use.

set(toolchain_prefix i686-linux-gnu)
set(toolchain_emulator qemu-i386)
set(toolchain_cpus pentium3)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
