# The documents that a distribution's package carries beside the program: the
# man page and the changelog compressed, and the copyright file in Debian's
# machine-readable format.  gzip -n leaves the file's name and time out, so
# that the bytes are the same on every build.

meses_need(gzip)

configure_file(CHANGELOG changelog COPYONLY)

add_custom_command(OUTPUT meses.1.gz
    COMMAND ${gzip} -9nkf meses.1
    DEPENDS ${PROJECT_BINARY_DIR}/meses.1
    VERBATIM)
add_custom_command(OUTPUT changelog.gz
    COMMAND ${gzip} -9nkf changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(distribution-docs ALL DEPENDS meses.1.gz changelog.gz)

# Whoever publishes the packages names themselves here, as in
# -DMESES_MAINTAINER="Ana Lima <ana@example.org>"; the default is the
# project's own role address.
set(MESES_MAINTAINER "meses maintainers <maintainers@meses.example>" CACHE STRING
    "The Maintainer of the Debian package and the contact in its copyright file: a name and <address>")
if(NOT MESES_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$")
    message(FATAL_ERROR "meses: MESES_MAINTAINER is \"${MESES_MAINTAINER}\"; "
        "it must be a name and an address, as in \"Ana Lima <ana@example.org>\"")
endif()

# The license paragraph of the copyright file is the permission notice from
# LICENSE.
include(${CMAKE_CURRENT_LIST_DIR}/debian-text.cmake)
file(READ LICENSE license_text)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" license_text "${license_text}")
debian_text(license_text "${license_text}")
configure_file(packaging/copyright.in copyright @ONLY)
