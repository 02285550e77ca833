# The programs that some presets, tests and packages need beyond CMake, make
# and a C++ compiler, each with the Debian package that has it, so that a
# missing one is named with the package to install.
#
# meses_find_tool(VAR PROGRAM) sets the cache variable VAR to the program's
# path.  Where it is missing, VAR is VAR-NOTFOUND and VAR_MISSING, in the
# caller's scope, is a line that says so and names the package.

set(meses_tool_packages
    aarch64-linux-gnu-g++=g++-aarch64-linux-gnu
    chroot=coreutils
    clang++=clang
    clang-format=clang-format
    clang-tidy=clang-tidy
    dpkg-buildflags=dpkg-dev
    dpkg-deb=dpkg
    dpkg-shlibdeps=dpkg-dev
    groff=groff-base
    gzip=gzip
    qemu-aarch64=qemu-user
    script=bsdutils
    strace=strace
    tar=tar
    unshare=util-linux
    unzip=unzip
    wine64=wine64
    x86_64-w64-mingw32-g++=g++-mingw-w64-x86-64
    zip=zip)

function(meses_find_tool var program)
    # Debian's wine64 keeps its program out of PATH, in /usr/lib/wine.
    find_program(${var} NAMES ${program} PATHS /usr/lib/wine)
    set(package)
    foreach(entry IN LISTS meses_tool_packages)
        if(entry MATCHES "^(.*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL program)
            set(package ${CMAKE_MATCH_2})
        endif()
    endforeach()
    if(NOT package)
        message(FATAL_ERROR "meses: no Debian package is known for ${program}")
    endif()
    if(${var})
        unset(${var}_MISSING PARENT_SCOPE)
    else()
        set(${var}_MISSING "${program} is missing: it is in Debian's package ${package}" PARENT_SCOPE)
    endif()
endfunction()
