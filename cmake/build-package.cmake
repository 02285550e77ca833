# Run by cpack, as its External generator, once the install rules have put the
# files in the staging folder: makes the package of them, CPACK_MESES_PACKAGE,
# so that every machine that builds the same commit makes the same bytes.
# CPack's own generators take the order of the files from the file system,
# the .deb's Installed-Size from the sizes of its folders, the owner of a
# .tar.gz's files from the builder, and the times in a .zip from the time
# zone, which all differ from one machine to the next.
#
# Here the files are taken in the order of their names, owned by root, and
# given the time SOURCE_DATE_EPOCH, or the present time when it is not set.
# A .deb is made by dpkg-deb, a .tar.gz by tar and gzip (tarball.cmake) and a
# .zip by zip.

include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(output ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_MESES_PACKAGE})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP now "%s")
    set(ENV{SOURCE_DATE_EPOCH} ${now})
endif()
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)

# need(PROGRAM...): finds each program, in the variable of its name, and stops
# cpack with a line that names the program and its package if one is missing
# (a leading blank keeps CMake from wrapping that line).
macro(need)
    foreach(program ${ARGN})
        meses_find_tool(${program} ${program})
        if(NOT ${program})
            message(FATAL_ERROR " meses: cannot make ${CPACK_MESES_PACKAGE}: ${${program}_MISSING}")
        endif()
    endforeach()
endmacro()

# run COMMAND...: runs the command, and stops cpack with what it said if it fails.
function(run)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE out
        WORKING_DIRECTORY ${stage})
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "meses: ${command} failed (${status}):\n${out}")
    endif()
endfunction()

if(CPACK_MESES_PACKAGE MATCHES "\\.zip$")
    # zip keeps only each file's time, in the time zone of UTC here, and its
    # mode: -X leaves out the owner and the access and change times.
    need(zip)
    file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
    run(touch -d @$ENV{SOURCE_DATE_EPOCH} ${files})
    run(${zip} -q -X -D ${output} ${files})
    set(CPACK_EXTERNAL_BUILT_PACKAGES ${output})
    return()
elseif(CPACK_MESES_PACKAGE MATCHES "\\.tar\\.gz$")
    include(${CMAKE_CURRENT_LIST_DIR}/tarball.cmake)
    meses_tarball(${output} ${stage})
    set(CPACK_EXTERNAL_BUILT_PACKAGES ${output})
    return()
endif()

# A Debian package, from the files under usr/ and the control files made here
# in DEBIAN/.
need(dpkg-deb)

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/*)

# Installed-Size as dpkg-gencontrol counts it: each file's size in KiB,
# rounded up, and 1 KiB for the root and for every folder.
set(kib 1)
set(md5sums "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${stage}/${entry})
        math(EXPR kib "${kib} + 1")
    else()
        file(SIZE ${stage}/${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
        file(MD5 ${stage}/${entry} md5)
        string(APPEND md5sums "${md5}  ${entry}\n")
    endif()
endforeach()

set(program ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/meses)
if(CPACK_MESES_READELF)
    # A program built for another machine: dpkg-shlibdeps would take the
    # cross C library's shlibs file, which names libc6:arm64 (>= 2.36), a
    # dependency no arm64 package may carry, at a version higher than the
    # program needs.  Depends is the least libc6 that has every C library
    # symbol version the program uses, since libc6's version is the C
    # library's.  No other library may be needed.
    execute_process(
        COMMAND ${CPACK_MESES_READELF} --wide --dynamic --version-info ${program}
        OUTPUT_VARIABLE elf
        RESULT_VARIABLE status)
    string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${elf}")
    if(NOT status EQUAL 0 OR NOT needed STREQUAL "Shared library: [libc.so.6]")
        message(FATAL_ERROR "meses: the Depends of ${program} cannot be read off it: ${needed}")
    endif()
    string(REGEX MATCHALL "Name: GLIBC_[^ ]+" versions "${elf}")
    set(least 0)
    foreach(version IN LISTS versions)
        string(REPLACE "Name: GLIBC_" "" version ${version})
        if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
            message(FATAL_ERROR "meses: no libc6 version is known for GLIBC_${version}")
        endif()
        if(version VERSION_GREATER least)
            set(least ${version})
        endif()
    endforeach()
    set(depends "libc6 (>= ${least})")
else()
    # dpkg-shlibdeps wants a debian/control in the folder it runs in.
    need(dpkg-shlibdeps)
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
    file(MAKE_DIRECTORY ${work}/debian)
    file(TOUCH ${work}/debian/control)
    execute_process(COMMAND ${dpkg-shlibdeps} -O ${program}
        WORKING_DIRECTORY ${work}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE depends
        ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
        message(FATAL_ERROR "meses: ${dpkg-shlibdeps} -O ${program} failed (${status}):\n${depends}${err}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
    string(STRIP "${depends}" depends)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-text.cmake)
debian_text(description "${CPACK_PACKAGE_DESCRIPTION}")

file(MAKE_DIRECTORY ${stage}/DEBIAN)
file(WRITE ${stage}/DEBIAN/control "\
Package: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Architecture: ${CPACK_MESES_DEB_ARCH}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: ${depends}
Section: ${CPACK_MESES_DEB_SECTION}
Priority: optional
Description: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
${description}
")
file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")

# Every entry is dated SOURCE_DATE_EPOCH, as dpkg-deb would only bring later
# times down to it; the folders are 755 whatever the umask.
file(CHMOD_RECURSE ${stage} DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
run(touch -h -d @$ENV{SOURCE_DATE_EPOCH} . ${entries} DEBIAN DEBIAN/control DEBIAN/md5sums)
run(${dpkg-deb} --root-owner-group -Zgzip --build ${stage} ${output})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${output})
