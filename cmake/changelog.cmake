# CHANGELOG holds the release notes, in Debian's changelog format.  Its latest
# entry must be the version being built, and the date of that entry is the
# man page's, MESES_DATE, as YYYY-MM-DD.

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
if(NOT changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "meses: the latest entry of CHANGELOG has no date: ${changelog_trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
    message(FATAL_ERROR "meses: CHANGELOG's month ${CMAKE_MATCH_2} is not a month")
endif()
math(EXPR month "${month} + 1")
foreach(part day month)
    if(${part} LESS 10)
        string(PREPEND ${part} 0)
    endif()
endforeach()
set(MESES_DATE ${year}-${month}-${day})
