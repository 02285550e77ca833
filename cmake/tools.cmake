# The programs of cmake/tools.txt, each looked up into a cache variable of
# this project's own, so that a missing one is named with the package to
# install.
#
# meses_find_tool(PROGRAM) sets the cache variable MESES_TOOL_PROGRAM to the
# program's path.  Where it is missing, MESES_TOOL_PROGRAM is false in the
# caller's scope and MESES_TOOL_PROGRAM_MISSING there is a line that says so
# and names the package.  A path given with -D MESES_TOOL_PROGRAM=PATH is
# taken as it is: where it names no file, the program is missing.  A PROGRAM
# named python3-MODULE is found where Debian's /usr/bin/python3, or the
# python3 that MESES_TOOL_PROGRAM names, imports MODULE.
# meses_need(PROGRAM...) finds each program and, where any is missing, stops
# configure with the line of each and then the one apt-get line that installs
# them all.  meses_tools_of_USER lists the programs that tools.txt gives USER,
# such as a preset or test:NAME, and meses_test_tools those of every test.

include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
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
        # ARCH and ARCH-static: that preset of every architecture.
        foreach(preset IN LISTS meses_presets_of_${user})
            list(APPEND meses_tools_of_${preset} ${program})
        endforeach()
        if(user MATCHES "^test:")
            list(APPEND meses_test_tools ${program})
        endif()
    endforeach()
endforeach()

function(meses_find_tool program)
    if(NOT DEFINED meses_package_of_${program})
        message(FATAL_ERROR "meses: cmake/tools.txt names no Debian package for ${program}")
    endif()
    set(var MESES_TOOL_${program})
    set(package ${meses_package_of_${program}})
    set(missing)
    # The cache alone, not the caller's word that an earlier look found it
    # missing.
    unset(${var})
    if(program MATCHES "^python3-(.+)$")
        # A module is no file to find: it is looked for again at every
        # configure, so that one installed since is seen.
        set(module ${CMAKE_MATCH_1})
        if(${var})
            set(python ${${var}})
        else()
            set(python /usr/bin/python3)
        endif()
        execute_process(COMMAND ${python} -c "import ${module}"
            RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(NOT ${var})
            if(status EQUAL 0)
                set(${var} ${python} CACHE FILEPATH "The python3 that has the module ${module}" FORCE)
            else()
                set(${var} ${var}-NOTFOUND CACHE FILEPATH "The python3 that has the module ${module}" FORCE)
            endif()
        endif()
        if(NOT EXISTS ${python})
            set(missing "${program} is missing: it is in Debian's package ${package}")
        elseif(NOT status EQUAL 0)
            set(missing "${python} has no module ${module}: it is in Debian's package ${package}")
        endif()
    else()
        # Debian's wine64 keeps its program out of PATH, in /usr/lib/wine.
        find_program(${var} NAMES ${program} PATHS /usr/lib/wine DOC "The program ${program}")
        if(NOT ${var})
            set(missing "${program} is missing: it is in Debian's package ${package}")
        elseif(NOT EXISTS "${${var}}" OR IS_DIRECTORY "${${var}}")
            set(missing "${program} is not at ${${var}}, where ${var} says: it is in Debian's package ${package}")
        endif()
    endif()

    if(missing)
        set(${var} ${var}-NOTFOUND PARENT_SCOPE)
        set(${var}_MISSING "${missing}" PARENT_SCOPE)
    else()
        unset(${var} PARENT_SCOPE)
        unset(${var}_MISSING PARENT_SCOPE)
    endif()
endfunction()

function(meses_need)
    set(lines)
    set(packages)
    foreach(program IN LISTS ARGN)
        meses_find_tool(${program})
        if(MESES_TOOL_${program})
            unset(MESES_TOOL_${program} PARENT_SCOPE)
        else()
            string(APPEND lines " meses: ${MESES_TOOL_${program}_MISSING}\n")
            list(APPEND packages ${meses_package_of_${program}})
        endif()
    endforeach()
    if(packages)
        list(REMOVE_DUPLICATES packages)
        list(JOIN packages " " packages)
        # A leading blank keeps CMake from wrapping a line.
        message(FATAL_ERROR "${lines} meses: as root, install what is missing with:\n"
            "   apt-get install --no-install-recommends ${packages}")
    endif()
endfunction()
