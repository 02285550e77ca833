# Cross build for 64-bit arm Linux (aarch64, Debian's arm64) with Debian's
# g++-aarch64-linux-gnu.  The programs built are run under qemu-user's
# qemu-aarch64, where one is found, with the cross C library's folder as the
# root that it loads the dynamic linker and the libraries from.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(toolchain_prefix aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++)

set(sysroot /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
meses_find_tool(qemu-aarch64)
if(MESES_TOOL_qemu-aarch64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MESES_TOOL_qemu-aarch64} -L ${sysroot})
endif()
