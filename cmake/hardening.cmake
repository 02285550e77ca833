# Hardening: the protection that Debian 13's dpkg-buildflags gives a package
# with hardening=+all, for every target that links meses_options.
#
# - _FORTIFY_SOURCE=2: calls whose buffers the compiler can size are checked.
#   In GNU mode (CMAKE_CXX_EXTENSIONS ON) g++ still folds printf("%s\n", ...)
#   into puts; only the error path's fprintf becomes __fprintf_chk.  It needs
#   optimisation, so a Debug build goes without; it is undefined first, as
#   some compilers (Ubuntu's) define it already.
# - -fstack-protector-strong, and on x86-64 and arm Linux
#   -fstack-clash-protection: no function of meses has a local array or an
#   address taken, so on Linux they add no check to it; on Windows
#   MinGW-w64's inline printf takes a va_list's address, and is guarded.
#   dpkg-buildflags gives the stack clash protector to amd64, arm64, armhf and
#   armel alone, and so does cmake/architectures.txt, which gives each Linux
#   architecture its own flags: not to ppc64el, riscv64 or s390x, though g++
#   takes the flag there too.
# - -fcf-protection on x86-64, -mbranch-protection=standard on arm64: the
#   processor's guards of indirect branches and returns, where it has them.
#   32-bit arm, POWER, RISC-V and IBM Z have none that g++ or Debian uses.
# - -Wformat -Werror=format-security: no format string that is not a literal.
# - A position-independent executable with full RELRO: its relocations are
#   resolved at start and then made read-only.  The portable Linux program is
#   position independent through its static link (static-link.cmake).
# - On Windows, the PE image's ASLR and no-execute data, which the linker
#   turns on by default, asked for by name.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

target_compile_options(meses_options INTERFACE
    -Wformat -Werror=format-security -fstack-protector-strong
    -U_FORTIFY_SOURCE "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    target_compile_options(meses_options INTERFACE
        ${meses_hardening_of_${meses_architecture_of_${CMAKE_SYSTEM_PROCESSOR}}})
    if(NOT MESES_PORTABLE)
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES CXX)
        set_property(TARGET meses_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_options(meses_options INTERFACE -Wl,-z,relro,-z,now)
elseif(MINGW)
    # MinGW-w64's guard lives in libssp, which the compiler links in (and,
    # with -static, into the .exe) when the link is told of the protector.
    target_link_options(meses_options INTERFACE
        -fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
endif()
