# Hardening of the Linux program.
#
# Every target that links meses_options is a position-independent executable,
# with full RELRO (its relocations resolved at start and then made read-only),
# built with -fstack-protector-strong and format strings checked: the
# protection Debian's dpkg-buildflags gives a package, but for one flag.  The
# stack protector guards only functions with a local array or address taken,
# and meses has none, so it adds no check to the program.
#
# _FORTIFY_SOURCE stays off.  The program has no buffer that fortify could
# guard, and with it g++ turns the printf("%s\n", ...) calls into
# __printf_chk in place of puts: about 4,500 more instructions per run, 3.5%
# of the whole process, for no protection.

if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
endif()

# The portable program is position independent through its static link.
if(NOT MESES_PORTABLE)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set_property(TARGET meses_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
endif()
target_compile_options(meses_options INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(meses_options INTERFACE -Wl,-z,relro,-z,now)
