# MESES_MAINTAINER names whoever publishes the packages: the Maintainer of
# each .deb, the contact of its copyright file and the signature of its
# changelog's latest entry.  This file holds the one rule for it.
#
# Included at configure, it sets the cache variable MESES_MAINTAINER and stops
# configure, before anything is built, where the value breaks the rule; it
# does the same in packaging/package.cmake, which includes it to pack the apt
# source's package, where there is no cache.  The environment's
# MESES_MAINTAINER, which is how tools/release passes it on, wins over the
# cache at every configure; where it is not set, the cache keeps what
# -DMESES_MAINTAINER=... or an earlier configure gave it, and at first the
# project's own role address.
#
# Run as a script, it is asked for its verdict on the environment's value
# alone, as tools/release asks before it builds: it exits 0 in silence where
# the value is acceptable, or else fails with the reason as the first line on
# standard error, whole, for its caller to print as its own:
#   env MESES_MAINTAINER=VALUE cmake -P packaging/maintainer.cmake

# The characters of Unicode's categories Cc, Cf, Zl and Zp, as Unicode 14
# (Debian 12's) has them: CATEGORY:FIRST-LAST, in hexadecimal.  Each may
# drive a terminal, reorder a line as it is shown, or end it for some reader.
set(meses_maintainer_refused
    Cc:0-1F Cc:7F-9F Cf:AD-AD Cf:600-605 Cf:61C-61C Cf:6DD-6DD Cf:70F-70F Cf:890-891
    Cf:8E2-8E2 Cf:180E-180E Cf:200B-200F Zl:2028-2028 Zp:2029-2029 Cf:202A-202E
    Cf:2060-2064 Cf:2066-206F Cf:FEFF-FEFF Cf:FFF9-FFFB Cf:110BD-110BD Cf:110CD-110CD
    Cf:13430-13438 Cf:1BCA0-1BCA3 Cf:1D173-1D17A Cf:E0001-E0001 Cf:E0020-E007F)

# meses_maintainer_characters(VAR VALUE): sets VAR to "U+XXXX CATEGORY" for
# the first character of VALUE that is refused, to "utf8" where VALUE is not
# UTF-8, or to the empty string.  A CMake string is bytes, so it is decoded
# here.
function(meses_maintainer_characters var value)
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" end)
    set(at 0)
    set(${var} "" PARENT_SCOPE)
    while(at LESS end)
        string(SUBSTRING "${hex}" ${at} 2 byte)
        math(EXPR byte "0x${byte}")
        # The length of the sequence, its lowest code point, and the lead's bits.
        if(byte LESS 0x80)
            set(more 0)
            set(least 0)
            set(code ${byte})
        elseif(byte GREATER_EQUAL 0xC2 AND byte LESS 0xE0)
            set(more 1)
            set(least 0x80)
            math(EXPR code "${byte} & 0x1F")
        elseif(byte GREATER_EQUAL 0xE0 AND byte LESS 0xF0)
            set(more 2)
            set(least 0x800)
            math(EXPR code "${byte} & 0x0F")
        elseif(byte GREATER_EQUAL 0xF0 AND byte LESS 0xF5)
            set(more 3)
            set(least 0x10000)
            math(EXPR code "${byte} & 0x07")
        else()
            set(${var} utf8 PARENT_SCOPE)
            return()
        endif()
        math(EXPR at "${at} + 2")
        while(more GREATER 0)
            math(EXPR more "${more} - 1")
            string(SUBSTRING "${hex}" ${at} 2 byte)
            if(NOT byte MATCHES "^[89ab][0-9a-f]$")
                set(${var} utf8 PARENT_SCOPE)
                return()
            endif()
            math(EXPR code "(${code} << 6) | (0x${byte} & 0x3F)")
            math(EXPR at "${at} + 2")
        endwhile()
        if(code LESS least OR code GREATER 0x10FFFF OR (code GREATER_EQUAL 0xD800 AND code LESS 0xE000))
            set(${var} utf8 PARENT_SCOPE)
            return()
        endif()
        foreach(range IN LISTS meses_maintainer_refused)
            string(REGEX MATCH "^(..):(.+)-(.+)$" range "${range}")
            if(code GREATER_EQUAL "0x${CMAKE_MATCH_2}" AND code LESS_EQUAL "0x${CMAKE_MATCH_3}")
                math(EXPR code "${code}" OUTPUT_FORMAT HEXADECIMAL)
                string(SUBSTRING "${code}" 2 -1 digits)
                string(TOUPPER "${digits}" digits)
                string(LENGTH "${digits}" length)
                while(length LESS 4)
                    string(PREPEND digits 0)
                    math(EXPR length "${length} + 1")
                endwhile()
                set(${var} "U+${digits} ${CMAKE_MATCH_1}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
    endwhile()
endfunction()

# meses_maintainer_fault(VAR VALUE): sets VAR to the line that says why VALUE
# cannot be the maintainer, or to the empty string where it can.  The value
# goes into the control file, where a line end would start a field of its
# own; into generated CMake files, where "]" may end a bracket argument and
# ";" splits a list; into the buildinfo, whose quoting has no backslash; and
# onto terminals.  The line shows VALUE only where it holds no character
# that the rule refuses, which could rewrite the line itself.
function(meses_maintainer_fault var value)
    set(rule "it must be a name and an address on one line, with no \"]\", \"\\\", \";\" nor character of Unicode's categories Cc, Cf, Zl or Zp, as in \"Ana Lima <ana@example.org>\"")
    meses_maintainer_characters(character "${value}")
    string(FIND "${value}" "\\" backslash)
    string(FIND "${value}" ";" semicolon)
    if(character STREQUAL "utf8")
        set(${var} "MESES_MAINTAINER is not UTF-8; ${rule}" PARENT_SCOPE)
    elseif(character MATCHES "^(.+) (.+)$")
        set(${var} "MESES_MAINTAINER has ${CMAKE_MATCH_1}, a character of Unicode's category ${CMAKE_MATCH_2}; ${rule}" PARENT_SCOPE)
    elseif(NOT value MATCHES "^[^<>]*[^<> ] <[^<> ]+@[^<> ]+>$" OR value MATCHES "]"
            OR NOT backslash EQUAL -1 OR NOT semicolon EQUAL -1)
        set(${var} "MESES_MAINTAINER is \"${value}\"; ${rule}" PARENT_SCOPE)
    else()
        set(${var} "" PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    meses_maintainer_fault(fault "$ENV{MESES_MAINTAINER}")
    if(fault)
        # The line alone, as the caller's own; CMake before 3.29 has no way to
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
    message(FATAL_ERROR " meses: ${meses_maintainer_fault}")
endif()
