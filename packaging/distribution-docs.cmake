# The documents that a distribution's package carries beside the program: the
# man page and the changelog compressed, and the copyright file in Debian's
# machine-readable format.  gzip -n leaves the file's name and time out, so
# that the bytes are the same on every build.

meses_need(gzip)

# Whoever publishes the packages names themselves here, as in
# -DMESES_MAINTAINER="Ana Lima <ana@example.org>", or in the environment's
# MESES_MAINTAINER, which is how tools/release passes it on; the default is
# the project's own role address.
set(meses_maintainer "meses maintainers <maintainers@meses.example>")
if(DEFINED ENV{MESES_MAINTAINER})
    set(meses_maintainer "$ENV{MESES_MAINTAINER}")
endif()
set(MESES_MAINTAINER "${meses_maintainer}" CACHE STRING
    "The Maintainer of the Debian package and the contact in its copyright file: a name and <address>")
# It goes into the control file, where a line end would start a field of its
# own, and into generated CMake files, where "]" may end a bracket argument:
# neither, nor any other control character, is allowed.  A CMake string holds
# no NUL.
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
if(NOT MESES_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$"
        OR MESES_MAINTAINER MATCHES "[]${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "meses: MESES_MAINTAINER is \"${MESES_MAINTAINER}\"; "
        "it must be a name and an address on one line, with no \"]\" nor control character, "
        "as in \"Ana Lima <ana@example.org>\"")
endif()

# CHANGELOG's latest entry (see changelog.cmake) is signed by whoever
# publishes the package: its Maintainer.
file(READ CHANGELOG changelog)
string(FIND "${changelog}" "\n -- " signature)
if(signature EQUAL -1)
    message(FATAL_ERROR "meses: the latest entry of CHANGELOG has no signature line")
endif()
string(SUBSTRING "${changelog}" 0 ${signature} changelog_before)
string(SUBSTRING "${changelog}" ${signature} -1 changelog_after)
# The signature line is " -- NAME <ADDRESS>  DATE".
string(FIND "${changelog_after}" ">  " date)
if(date EQUAL -1)
    message(FATAL_ERROR "meses: the signature line of CHANGELOG's latest entry has no date")
endif()
math(EXPR date "${date} + 1")
string(SUBSTRING "${changelog_after}" ${date} -1 changelog_after)
file(WRITE ${PROJECT_BINARY_DIR}/changelog.new
    "${changelog_before}\n -- ${MESES_MAINTAINER}${changelog_after}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/changelog.new ${PROJECT_BINARY_DIR}/changelog ONLY_IF_DIFFERENT)

add_custom_command(OUTPUT meses.1.gz
    COMMAND ${gzip} -9nkf meses.1
    DEPENDS ${PROJECT_BINARY_DIR}/meses.1
    VERBATIM)
add_custom_command(OUTPUT changelog.gz
    COMMAND ${gzip} -9nkf changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(distribution-docs ALL DEPENDS meses.1.gz changelog.gz)

# The license paragraph of the copyright file is the permission notice from
# LICENSE.
include(${CMAKE_CURRENT_LIST_DIR}/debian-text.cmake)
file(READ LICENSE license_text)
string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" license_text "${license_text}")
debian_text(license_text "${license_text}")
configure_file(packaging/copyright.in copyright @ONLY)
