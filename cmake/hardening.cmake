# Hardening of the Linux program, and its static link for the portable archive.
#
# Every target that links meses_options is a position-independent executable,
# with full RELRO (its relocations resolved at start and then made read-only),
# the stack protector, and format strings checked: the protection Debian's
# dpkg-buildflags gives a package, but for one flag.
#
# _FORTIFY_SOURCE stays off.  The program has no buffer that fortify could
# guard, and with it g++ turns the printf("%s\n", ...) calls into
# __printf_chk in place of puts: about 4,500 more instructions per run, 3.5%
# of the whole process, for no protection.

if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
endif()

include(CheckPIESupported)
include(CheckLinkerFlag)

if(MESES_ARCHIVE)
    # A program that needs no C library on the machine it runs on: static,
    # and position independent as well where the toolchain links that.  CMake's
    # own PIE link flag is left out, as -pie after -static-pie undoes it.
    check_linker_flag(CXX -static-pie MESES_HAVE_STATIC_PIE)
    if(MESES_HAVE_STATIC_PIE)
        target_compile_options(meses_options INTERFACE -fPIE)
        target_link_options(meses_options INTERFACE -static-pie)
    else()
        target_link_options(meses_options INTERFACE -static)
    endif()
else()
    check_pie_supported(LANGUAGES CXX)
    set_property(TARGET meses_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
endif()
target_compile_options(meses_options INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(meses_options INTERFACE -Wl,-z,relro,-z,now)
