# What this build used to make its artifact, for tools/release to record the
# Debian package of every file that shaped the artifact's bytes.  It is
# written at generate time into build-record.json in the build folder, a JSON
# object, so that no tool needs to read CMake's own files (CMakeCache.txt,
# CMakeFiles/), whose form is CMake's to change:
#   preset            MESES_PRESET
#   artifact          the package's file name in the build folder
#   maintainer        the Maintainer of a Debian package, or null
#   compiler          the C++ compiler
#   tools             the programs that strip and inspect the program
#   packaging_tools   those that packaging/package.cmake packs with
#   cmake, cmake_modules
#                     CMake, and the modules of its own that the build reads
#   program, link_map the program built and its linker's map
#   object, compile_commands
#                     the program's object file and the file that holds the
#                     command that compiled it, to find the headers it read
#   wineserver, wine_env
#                     for a build tested under Wine: the server that outlives
#                     the tests and the environment its programs run in, or
#                     null

# meses_json_string(OUT VALUE): VALUE as a JSON string.
function(meses_json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# meses_json_array(OUT VALUE...): the VALUEs, as JSON strings in an array.
function(meses_json_array out)
    set(array "[]")
    set(i 0)
    foreach(value IN LISTS ARGN)
        meses_json_string(value "${value}")
        string(JSON array SET "${array}" ${i} "${value}")
        math(EXPR i "${i} + 1")
    endforeach()
    set(${out} "${array}" PARENT_SCOPE)
endfunction()

block()
    set(record "{}")
    # meses_record(KEY VALUE): KEY is VALUE, a string, or null where empty.
    macro(meses_record key value)
        if("${value}" STREQUAL "")
            set(json null)
        else()
            meses_json_string(json "${value}")
        endif()
        string(JSON record SET "${record}" ${key} "${json}")
    endmacro()
    macro(meses_record_list key)
        meses_json_array(json ${ARGN})
        string(JSON record SET "${record}" ${key} "${json}")
    endmacro()

    meses_record(preset "${MESES_PRESET}")
    meses_record(artifact "${meses_package}")
    if(NOT MESES_PORTABLE)
        meses_record(maintainer "${MESES_MAINTAINER}")
    else()
        meses_record(maintainer "")
    endif()
    meses_record(compiler "${CMAKE_CXX_COMPILER}")
    meses_record_list(tools ${CMAKE_OBJCOPY} ${CMAKE_STRIP} ${CMAKE_READELF})
    meses_record_list(packaging_tools ${meses_package_tools})
    meses_record(cmake "${CMAKE_COMMAND}")
    meses_record_list(cmake_modules ${CMAKE_ROOT}/Modules/GNUInstallDirs.cmake)
    meses_record(program "$<TARGET_FILE:meses>")
    meses_record(link_map "$<TARGET_FILE:meses>.map")
    meses_record(object "$<TARGET_OBJECTS:meses>")
    meses_record(compile_commands "${PROJECT_BINARY_DIR}/compile_commands.json")
    if(MESES_WINE_ENV AND MESES_TOOL_wineserver64)
        meses_record(wineserver "${MESES_TOOL_wineserver64}")
        meses_record_list(wine_env ${MESES_WINE_ENV})
    else()
        meses_record(wineserver "")
        string(JSON record SET "${record}" wine_env null)
    endif()
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/build-record.json CONTENT "${record}\n")
endblock()
