# meses_tarball(OUTPUT DIR): packs everything under DIR into the .tar.gz
# OUTPUT, with names relative to DIR, so that every machine that packs the
# same files makes the same bytes: the entries in the order of their names,
# each owned by uid and gid 0 with no user or group name, dated
# SOURCE_DATE_EPOCH, with the modes 755 for folders and programs and 644 for
# the rest whatever the umask, and gzip'd with no file name or time.
#
# Run as a script, cmake -D output=OUTPUT -D dir=DIR -P tarball.cmake, it does
# the same.

include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)

function(meses_tarball output dir)
    foreach(tool tar gzip)
        meses_find_tool(MESES_${tool} ${tool})
        if(NOT MESES_${tool})
            message(FATAL_ERROR "meses: cannot make ${output}: ${MESES_${tool}_MISSING}")
        endif()
    endforeach()
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        message(FATAL_ERROR "meses: cannot make ${output}: SOURCE_DATE_EPOCH is not set")
    endif()
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
    list(SORT entries)
    execute_process(
        COMMAND ${MESES_tar} --create --file=- --format=gnu --no-recursion
            --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH}
            --mode=u=rwX,go=rX -- ${entries}
        COMMAND ${MESES_gzip} -9n
        WORKING_DIRECTORY ${dir}
        OUTPUT_FILE ${output}
        RESULTS_VARIABLE status
        ERROR_VARIABLE err)
    if(NOT status STREQUAL "0;0")
        message(FATAL_ERROR "meses: tar or gzip failed making ${output}:\n${err}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    meses_tarball(${output} ${dir})
endif()
