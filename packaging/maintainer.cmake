# MESES_MAINTAINER names whoever publishes the packages: the Maintainer of
# each .deb, the contact of its copyright file and the signature of its
# changelog's latest entry.  This file holds the one rule for it.
#
# Included at configure, it sets the cache variable MESES_MAINTAINER and stops
# configure, before anything is built, where the value breaks the rule.  The
# environment's MESES_MAINTAINER, which is how tools/release passes it on,
# wins over the cache at every configure; where it is not set, the cache keeps
# what -DMESES_MAINTAINER=... or an earlier configure gave it, and at first
# the project's own role address.
#
# Run as a script, it checks the environment's value alone, and exits 0 in
# silence where it is acceptable, as tools/release asks before it builds:
#   env MESES_MAINTAINER=VALUE cmake -P packaging/maintainer.cmake

# meses_maintainer_fault(VAR VALUE): sets VAR to the line that says why VALUE
# cannot be the maintainer, or to the empty string where it can.  The value
# goes into the control file, where a line end would start a field of its
# own; into generated CMake files, where "]" may end a bracket argument and
# ";" splits a list; and into the buildinfo, whose quoting has no backslash.
# A CMake string holds no NUL.
function(meses_maintainer_fault var value)
    string(ASCII 1 first_control)
    string(ASCII 31 last_control)
    string(ASCII 127 delete)
    string(FIND "${value}" "\\" backslash)
    string(FIND "${value}" ";" semicolon)
    if(NOT value MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$"
            OR value MATCHES "[]${first_control}-${last_control}${delete}]"
            OR NOT backslash EQUAL -1 OR NOT semicolon EQUAL -1)
        set(${var} "meses: MESES_MAINTAINER is \"${value}\"; it must be a name and an address on one line, with no \"]\", \"\\\", \";\" nor control character, as in \"Ana Lima <ana@example.org>\"" PARENT_SCOPE)
    else()
        set(${var} "" PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    meses_maintainer_fault(fault "$ENV{MESES_MAINTAINER}")
    if(fault)
        # The line alone, as the tool's own; CMake before 3.29 has no way to
        # fail a script but with an error of its own, which follows it.
        message(NOTICE "${fault}")
        if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
            cmake_language(EXIT 1)
        endif()
        message(FATAL_ERROR "")
    endif()
    return()
endif()

set(meses_maintainer_help
    "The Maintainer of the Debian package and the contact in its copyright file: a name and <address>; the environment's MESES_MAINTAINER, where set, replaces it at every configure")
if(DEFINED ENV{MESES_MAINTAINER})
    set(MESES_MAINTAINER "$ENV{MESES_MAINTAINER}" CACHE STRING "${meses_maintainer_help}" FORCE)
else()
    set(MESES_MAINTAINER "meses maintainers <maintainers@meses.example>" CACHE STRING
        "${meses_maintainer_help}")
endif()
meses_maintainer_fault(meses_maintainer_fault "${MESES_MAINTAINER}")
if(meses_maintainer_fault)
    # A leading blank keeps CMake from wrapping the line.
    message(FATAL_ERROR " ${meses_maintainer_fault}")
endif()
