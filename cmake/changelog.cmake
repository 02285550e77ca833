# CHANGELOG holds the release notes, in Debian's changelog format.  Its latest
# entry must be the version being built, and the date of that entry is the
# man page's, MESES_DATE, as YYYY-MM-DD; its time, MESES_CHANGELOG_EPOCH, in
# seconds since 1970, dates the package where SOURCE_DATE_EPOCH is not set,
# as Debian's tools date a package by its changelog.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT changelog_head MATCHES "^meses \\(${version_pattern}\\) ")
    message(FATAL_ERROR "meses: the latest entry of CHANGELOG is not version ${PROJECT_VERSION}: "
        "${changelog_head}")
endif()

# The entry ends with its trailer line, " -- NAME <ADDRESS>  Tue, 22 Dec 2026 05:00:00 +0000".
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT changelog_trailer MATCHES
        ">  ([A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9][0-9][0-9][0-9])$")
    message(FATAL_ERROR "meses: the latest entry of CHANGELOG has no date: ${changelog_trailer}")
endif()
set(date ${CMAKE_MATCH_1})
set(day ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_4})
# A package is dated from 1980 on, the first date a zip holds, as tools/release holds a release.
if(year LESS 1980)
    message(FATAL_ERROR "meses: the latest entry of CHANGELOG is dated ${date}, before 1980")
endif()
list(FIND months ${CMAKE_MATCH_3} month)
if(month LESS 0)
    message(FATAL_ERROR "meses: CHANGELOG's month ${CMAKE_MATCH_3} is not a month")
endif()
execute_process(COMMAND date "--date=${date}" +%s
    RESULT_VARIABLE status
    OUTPUT_VARIABLE MESES_CHANGELOG_EPOCH
    ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "meses: date cannot read CHANGELOG's date ${date}: ${err}")
endif()
math(EXPR month "${month} + 1")
foreach(part day month)
    if(${part} LESS 10)
        string(PREPEND ${part} 0)
    endif()
endforeach()
set(MESES_DATE ${year}-${month}-${day})
