# How the portable program is linked: with everything it needs inside it, so
# that it runs on a machine that has none of the toolchain's libraries.
#
# On Linux it needs no C library there: static, and position independent as
# well where the toolchain links that.  CMake's own PIE link flag is then left
# out (see hardening.cmake), as -pie after -static-pie undoes it.  With
# MinGW-w64 the compiler's runtime is linked in, so that the .exe runs with no
# DLL beside it.

if(NOT MESES_PORTABLE)
    return()
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie MESES_HAVE_STATIC_PIE)
    if(MESES_HAVE_STATIC_PIE)
        target_compile_options(meses_options INTERFACE -fPIE)
        target_link_options(meses_options INTERFACE -static-pie)
    else()
        target_link_options(meses_options INTERFACE -static)
    endif()
elseif(MINGW)
    target_link_options(meses_options INTERFACE -static)
endif()
