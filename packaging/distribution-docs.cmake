# The documents that a distribution's package carries beside the program: the
# man page and the changelog compressed, and the copyright file in Debian's
# machine-readable format.  gzip -n leaves the file's name and time out, so
# that the bytes are the same on every build.  packaging/package.cmake
# includes it too, for the changelog and copyright file of the apt source's
# package, which are the meses package's: there it adds no build rule.

meses_need(gzip)

# Whoever publishes the packages names themselves in MESES_MAINTAINER.
include(${CMAKE_CURRENT_LIST_DIR}/maintainer.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/debian-text.cmake)

# meses_distribution_docs(FOLDER): writes into FOLDER the changelog,
# PROJECT_SOURCE_DIR's CHANGELOG, whose latest entry (see changelog.cmake) is
# signed by whoever publishes the package, its Maintainer; and the copyright
# file, whose license paragraph is the permission notice from LICENSE.  A
# file that would not change is left as it is, with its time.
function(meses_distribution_docs folder)
    file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG changelog)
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
    file(WRITE ${folder}/changelog.new "${changelog_before}\n -- ${MESES_MAINTAINER}${changelog_after}")
    file(COPY_FILE ${folder}/changelog.new ${folder}/changelog ONLY_IF_DIFFERENT)
    file(REMOVE ${folder}/changelog.new)

    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" license_text "${license_text}")
    debian_text(license_text "${license_text}")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copyright.in ${folder}/copyright @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

meses_distribution_docs(${PROJECT_BINARY_DIR})
add_custom_command(OUTPUT meses.1.gz
    COMMAND ${MESES_TOOL_gzip} -9nkf meses.1
    DEPENDS ${PROJECT_BINARY_DIR}/meses.1
    VERBATIM)
add_custom_command(OUTPUT changelog.gz
    COMMAND ${MESES_TOOL_gzip} -9nkf changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(distribution-docs ALL DEPENDS meses.1.gz changelog.gz)
