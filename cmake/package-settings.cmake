# The packages that cpack, or a package preset, makes: a Debian package, or
# with MESES_PORTABLE the portable archive, meses-VERSION-ARCH-SYSTEM.tar.gz
# for Linux and .zip for Windows.  cmake/build-package.cmake makes each of them from
# the files that the install rules put in cpack's staging folder.

# Whoever publishes the packages names themselves here, as in
# -DMESES_MAINTAINER="Ana Lima <ana@example.org>", or in the environment's
# MESES_MAINTAINER, which is how tools/release passes it on; the default is the
# project's own role address.
set(meses_maintainer "meses maintainers <maintainers@meses.example>")
if(DEFINED ENV{MESES_MAINTAINER})
    set(meses_maintainer "$ENV{MESES_MAINTAINER}")
endif()
set(MESES_MAINTAINER "${meses_maintainer}" CACHE STRING
    "The Maintainer of the Debian package and the contact in its copyright file: a name and <address>")
if(NOT MESES_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$")
    message(FATAL_ERROR "meses: MESES_MAINTAINER is \"${MESES_MAINTAINER}\"; "
        "it must be a name and an address, as in \"Ana Lima <ana@example.org>\"")
endif()
set(CPACK_PACKAGE_CONTACT ${MESES_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION [[
meses prints the names of the twelve months of the year in Portuguese, one
per line, on standard output. The list opens with an error line for month
number 0, which names no month: 13 lines in all.

It exits with status 0 when the list was written, and with status 1, saying
why on standard error, when the list could not be written to standard output.]])
set(CPACK_STRIP_FILES ON)

# The .comment section holds only the compiler's version strings.  Debian's
# strip removes it from the programs it packages, and lintian asks for that.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_OBJCOPY)
    add_custom_command(TARGET meses POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:meses>
        VERBATIM)
endif()

# The processor as the archive names and Debian call it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(meses_arch x86_64)
    set(meses_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|ARM64|arm64)$")
    set(meses_arch aarch64)
    set(meses_deb_arch arm64)
else()
    set(meses_arch ${CMAKE_SYSTEM_PROCESSOR})
    set(meses_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

if(MESES_PORTABLE)
    string(TOLOWER ${CMAKE_SYSTEM_NAME} meses_system)
    set(meses_package_name meses-${PROJECT_VERSION}-${meses_arch}-${meses_system})
    if(WIN32)
        set(meses_package ${meses_package_name}.zip)
    else()
        set(meses_package ${meses_package_name}.tar.gz)
    endif()
    # The archive holds one folder of that name.
    set(CPACK_PACKAGING_INSTALL_PREFIX /${meses_package_name})
else()
    set(meses_package_name meses_${PROJECT_VERSION}_${meses_deb_arch})
    set(meses_package ${meses_package_name}.deb)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_MESES_DEB_ARCH ${meses_deb_arch})
    set(CPACK_MESES_DEB_SECTION utils)
    # dpkg-shlibdeps knows only this machine's libraries; for a program built
    # for another machine the package's Depends is read off the program.
    if(CMAKE_CROSSCOMPILING)
        set(CPACK_MESES_READELF ${CMAKE_READELF})
    endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${meses_package_name})
set(CPACK_MESES_PACKAGE ${meses_package})
set(CPACK_MESES_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/build-package.cmake)
include(CPack)
