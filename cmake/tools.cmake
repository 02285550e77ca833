# The programs of cmake/tools.txt, each looked up into the cache variable of
# its own name, so that a missing one is named with the package to install.
#
# meses_find_tool(PROGRAM) sets the cache variable PROGRAM to the program's
# path.  Where it is missing, PROGRAM is PROGRAM-NOTFOUND and PROGRAM_MISSING,
# in the caller's scope, is a line that says so and names the package.
# meses_need(PROGRAM...) finds each program and stops configure with that line
# where one is missing.  meses_tools_of_USER lists the programs that
# tools.txt gives USER, such as a preset or test:NAME, and meses_test_tools
# those of every test.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tools.txt)
endif()
set(meses_test_tools)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/tools.txt meses_tool_lines REGEX "^[^#]")
foreach(line IN LISTS meses_tool_lines)
    string(REGEX MATCHALL "[^ ]+" words "${line}")
    list(POP_FRONT words program package)
    set(meses_package_of_${program} ${package})
    foreach(user IN LISTS words)
        list(APPEND meses_tools_of_${user} ${program})
        if(user MATCHES "^test:")
            list(APPEND meses_test_tools ${program})
        endif()
    endforeach()
endforeach()

function(meses_find_tool program)
    if(NOT DEFINED meses_package_of_${program})
        message(FATAL_ERROR "meses: cmake/tools.txt names no Debian package for ${program}")
    endif()
    # Debian's wine64 keeps its program out of PATH, in /usr/lib/wine.
    find_program(${program} NAMES ${program} PATHS /usr/lib/wine)
    if(${program})
        unset(${program}_MISSING PARENT_SCOPE)
    else()
        set(${program}_MISSING
            "${program} is missing: it is in Debian's package ${meses_package_of_${program}}" PARENT_SCOPE)
    endif()
endfunction()

function(meses_need)
    foreach(program IN LISTS ARGN)
        meses_find_tool(${program})
        if(NOT ${program})
            # A leading blank keeps CMake from wrapping the line.
            message(FATAL_ERROR " meses: ${${program}_MISSING}")
        endif()
    endforeach()
endfunction()
