# What every cross build for a Linux of another processor shares, included by
# its toolchain file once that has set
#   toolchain_prefix         the GNU triplet of Debian's cross compiler,
#                            whose programs are TRIPLET-g++ and the like
#   toolchain_emulator       the qemu-user program that runs its programs
# and, where qemu's default processor has instructions that Debian's
# architecture may not use, toolchain_cpus, the processors (qemu's -cpu) of
# that architecture to run them as, the oldest first.
# The compiler is Debian's TRIPLET-g++, and its C library's folder
# /usr/TRIPLET the root that libraries and headers are found in.  The
# programs built are run under the emulator, where one is found, with that
# folder as the root that it loads the dynamic linker and the libraries from,
# as the first processor of MESES_EMULATOR_CPUS; the archive test runs the
# static program as each of them, so that an instruction that one of them
# lacks is caught.  The processor, as uname -m names it there, is the one
# that cmake/architectures.txt gives the triplet.

include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${meses_cpu_of_${meses_architecture_of_${toolchain_prefix}}})
if(NOT CMAKE_SYSTEM_PROCESSOR)
    message(FATAL_ERROR "meses: cmake/architectures.txt has no architecture of the triplet ${toolchain_prefix}")
endif()
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++)

set(sysroot /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

meses_find_tool(${toolchain_emulator})
set(MESES_EMULATOR_CPUS "${toolchain_cpus}" CACHE STRING
    "The processors, as qemu's -cpu names them, that the tests run the programs as")
if(MESES_TOOL_${toolchain_emulator})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MESES_TOOL_${toolchain_emulator}})
    if(MESES_EMULATOR_CPUS)
        list(GET MESES_EMULATOR_CPUS 0 cpu)
        list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${cpu})
    endif()
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${sysroot})
endif()
