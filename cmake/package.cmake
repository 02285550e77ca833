# The package of a build: a Debian package, or with MESES_PORTABLE the
# portable archive, meses-VERSION-ARCH-SYSTEM.tar.gz for Linux and .zip for
# Windows, which holds one folder of that name.
#
# Included by CMakeLists.txt, this file writes what the package needs to know
# of the build into package-config.cmake in the build folder, and adds the
# target package, which makes the package in the build folder.  Run as a
# script, it makes the package of a build in OUT_DIR:
#   cmake -D build=BUILD_DIR -D output=OUT_DIR -P cmake/package.cmake
# It installs the build into a staging folder, with the programs stripped,
# and packs that: a .deb with dpkg-deb, a .tar.gz with tar and gzip, a .zip
# with zip.  Run with a folder, it packs that folder into a .tar.gz, as
# tools/release does with the source:
#   cmake -D dir=DIR -D output=FILE.tar.gz -P cmake/package.cmake
#
# Every machine that packs the same files makes the same bytes, whoever runs
# it, wherever, with whatever umask, time zone or locale.  The entries are
# taken in the order of their names, owned by uid and gid 0 with no user or
# group name, with the modes 755 for folders and programs and 644 for the
# rest, and all dated SOURCE_DATE_EPOCH: the present time where it is not
# set, the time of the release's commit in tools/release.  gzip writes no
# file name or time, zip keeps only each file's time, in UTC, and its mode,
# and the .deb's Installed-Size is counted from the files, not read off the
# file system.  The builders' own tools, which do the rest, are recorded in
# the release's buildinfo.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    block(PROPAGATE meses_package meses_deb_arch meses_package_tools)
        # The processor as the archive names and Debian call it.
        if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
            set(meses_arch x86_64)
            set(meses_deb_arch amd64)
        elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|ARM64|arm64)$")
            set(meses_arch aarch64)
            set(meses_deb_arch arm64)
        else()
            set(meses_arch ${CMAKE_SYSTEM_PROCESSOR})
            set(meses_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
        endif()

        set(readelf)
        if(MESES_PORTABLE)
            string(TOLOWER ${CMAKE_SYSTEM_NAME} system)
            set(folder meses-${PROJECT_VERSION}-${meses_arch}-${system})
            set(prefix /${folder})
            if(WIN32)
                set(meses_package ${folder}.zip)
                set(tools zip)
            else()
                set(meses_package ${folder}.tar.gz)
                set(tools tar gzip)
            endif()
        else()
            set(meses_package meses_${PROJECT_VERSION}_${meses_deb_arch}.deb)
            set(prefix /usr)
            set(tools dpkg-deb)
            # dpkg-shlibdeps knows only this machine's libraries; for a program
            # built for another machine the package's Depends is read off the
            # program.
            if(CMAKE_CROSSCOMPILING)
                set(readelf ${CMAKE_READELF})
            else()
                list(APPEND tools dpkg-shlibdeps)
            endif()
        endif()

        set(config "\
# Written by configure for cmake/package.cmake.
set(package ${meses_package})
set(prefix ${prefix})
set(version ${PROJECT_VERSION})
set(deb_arch ${meses_deb_arch})
set(summary [==[${PROJECT_DESCRIPTION}]==])
set(maintainer [==[${MESES_MAINTAINER}]==])
set(readelf [==[${readelf}]==])
set(missing)
")
        # What it packs with, for cmake/build-record.cmake.
        set(meses_package_tools)
        foreach(tool IN LISTS tools)
            meses_find_tool(${tool})
            list(APPEND meses_package_tools ${${tool}})
            string(APPEND config "set(${tool} [==[${${tool}}]==])\n")
            if(NOT ${tool})
                string(APPEND config "list(APPEND missing [==[${${tool}_MISSING}]==])\n")
            endif()
        endforeach()
        file(CONFIGURE OUTPUT package-config.cmake CONTENT "@config@" @ONLY)

        add_custom_target(package
            COMMAND ${CMAKE_COMMAND} -D build=${PROJECT_BINARY_DIR} -D output=${PROJECT_BINARY_DIR}
                -P ${CMAKE_CURRENT_LIST_FILE}
            VERBATIM)
        add_dependencies(package meses)
        if(TARGET distribution-docs)
            add_dependencies(package distribution-docs)
        endif()
    endblock()
    return()
endif()

set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP now "%s")
    set(ENV{SOURCE_DATE_EPOCH} ${now})
endif()
get_filename_component(output ${output} ABSOLUTE)

# run DIR COMMAND...: runs the command in DIR, and stops with what it said if
# it fails.
function(run dir)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE out
        WORKING_DIRECTORY ${dir})
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "meses: ${command} failed (${status}):\n${out}")
    endif()
endfunction()

# tarball(OUTPUT DIR): packs everything under DIR into the .tar.gz OUTPUT,
# with names relative to DIR.
function(tarball output dir)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
    list(SORT entries)
    execute_process(
        COMMAND ${tar} --create --file=- --format=gnu --no-recursion
            --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH}
            --mode=u=rwX,go=rX -- ${entries}
        COMMAND ${gzip} -9n
        WORKING_DIRECTORY ${dir}
        OUTPUT_FILE ${output}
        RESULTS_VARIABLE status
        ERROR_VARIABLE err)
    if(NOT status STREQUAL "0;0")
        message(FATAL_ERROR "meses: tar or gzip failed making ${output}:\n${err}")
    endif()
endfunction()

if(DEFINED dir)
    include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
    meses_need(tar gzip)
    tarball(${output} ${dir})
    return()
endif()

include(${build}/package-config.cmake)
if(missing)
    # A leading blank keeps CMake from wrapping the line.
    list(JOIN missing "; " missing)
    message(FATAL_ERROR " meses: cannot make ${package}: ${missing}")
endif()
set(work ${output}/_package)
set(stage ${work}/stage)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${stage})
run(${work} ${CMAKE_COMMAND} --install ${build} --prefix ${stage}${prefix} --strip)

if(package MATCHES "\\.zip$")
    file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
    run(${stage} touch -d @$ENV{SOURCE_DATE_EPOCH} ${files})
    run(${stage} ${zip} -q -X -D ${output}/${package} ${files})
    file(REMOVE_RECURSE ${work})
    return()
elseif(package MATCHES "\\.tar\\.gz$")
    tarball(${output}/${package} ${stage})
    file(REMOVE_RECURSE ${work})
    return()
endif()

# A Debian package, from the files under usr/ and the control files made here
# in DEBIAN/.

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

set(program ${stage}${prefix}/bin/meses)
if(readelf)
    # A program built for another machine: dpkg-shlibdeps would take the
    # cross C library's shlibs file, which names libc6:arm64 (>= 2.36), a
    # dependency no arm64 package may carry, at a version higher than the
    # program needs.  Depends is the least libc6 that has every C library
    # symbol version the program uses, since libc6's version is the C
    # library's.
    execute_process(
        COMMAND ${readelf} --wide --dynamic --version-info ${program}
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
    set(shlibdeps ${work}/shlibdeps)
    file(MAKE_DIRECTORY ${shlibdeps}/debian)
    file(TOUCH ${shlibdeps}/debian/control)
    execute_process(COMMAND ${dpkg-shlibdeps} -O ${program}
        WORKING_DIRECTORY ${shlibdeps}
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
debian_text(description [[
meses prints the names of the twelve months of the year in Portuguese, one
per line, on standard output. The list opens with an error line for month
number 0, which names no month: 13 lines in all.

It exits with status 0 when the list was written, and with status 1, saying
why on standard error, when the list could not be written to standard output.]])

file(MAKE_DIRECTORY ${stage}/DEBIAN)
file(WRITE ${stage}/DEBIAN/control "\
Package: meses
Version: ${version}
Architecture: ${deb_arch}
Maintainer: ${maintainer}
Installed-Size: ${kib}
Depends: ${depends}
Section: utils
Priority: optional
Description: ${summary}
${description}
")
file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")

# Every entry is dated SOURCE_DATE_EPOCH, as dpkg-deb would only bring later
# times down to it; the folders are 755 whatever the umask.
file(CHMOD_RECURSE ${stage} DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
run(${stage} touch -h -d @$ENV{SOURCE_DATE_EPOCH} . ${entries} DEBIAN DEBIAN/control DEBIAN/md5sums)
run(${stage} ${dpkg-deb} --root-owner-group -Zgzip --build ${stage} ${output}/${package})
file(REMOVE_RECURSE ${work})
