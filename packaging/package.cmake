# The package of a build: a Debian package, or with MESES_PORTABLE the
# portable archive, meses-VERSION-ARCH-SYSTEM.tar.gz for Linux and .zip for
# Windows, which holds one folder of that name.
#
# This script makes the package of a build in OUT_DIR, from what
# package-target.cmake wrote of the build into its package-config.cmake:
#   cmake -D build=BUILD_DIR -D output=OUT_DIR -P packaging/package.cmake
# It installs the build into a staging folder, with the programs stripped,
# and packs that: a .deb with dpkg-deb, a .tar.gz with tar and gzip, a .zip
# with zip.  Run with a folder, it packs that folder into a .tar.gz, as
# tools/release does with the source:
#   cmake -D dir=DIR -D output=FILE.tar.gz -P packaging/package.cmake
# Run with a source tree, it makes in OUT_DIR the package that gives apt the
# release's repository and the key that signs it,
# meses-apt-source_VERSION_all.deb, as tools/release does where the tree
# publishes both (tools/meses_release/artifacts.py):
#   cmake -D apt_source=SOURCE_DIR -D output=OUT_DIR -P packaging/package.cmake
# It reads no build: the version from the tree's CMakeLists.txt, as
# tools/release does, and its CHANGELOG, LICENSE, packaging/address,
# packaging/keys/meses-release-key.asc and, where it is there, meses-next-key.asc.
#
# BUILD_DIR, OUT_DIR, DIR and SOURCE_DIR may be relative to the folder it is
# run from, and each path is taken as it is, whatever characters it holds.
#
# Every machine that packs the same files makes the same bytes, whoever runs
# it, wherever, with whatever umask, time zone or locale.  The entries are
# taken in the order of their names, owned by uid and gid 0 with no user or
# group name, with the modes 755 for folders and programs and 644 for the
# rest, and all dated SOURCE_DATE_EPOCH, and where it is not set, the date of
# CHANGELOG's latest entry, as tools/release dates a release and Debian's
# tools a package, or for a folder the present time.  gzip writes no file name or time, zip keeps only each file's
# time, in UTC, and its mode, and the .deb's Installed-Size is counted from
# the files, not read off the file system.  The builders' own tools, which do
# the rest, are recorded in the release's buildinfo.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    message(FATAL_ERROR "meses: packaging/package.cmake is a script, run with cmake -P; "
        "packaging/package-target.cmake adds the package target")
endif()

set(modes)
foreach(mode IN ITEMS build dir apt_source)
    if(DEFINED ${mode})
        list(APPEND modes ${mode})
    endif()
endforeach()
list(LENGTH modes modes)
if(NOT DEFINED output OR NOT modes EQUAL 1)
    message(FATAL_ERROR " meses: usage: cmake -D build=BUILD_DIR -D output=OUT_DIR -P packaging/package.cmake\n"
        " or: cmake -D dir=DIR -D output=FILE.tar.gz -P packaging/package.cmake\n"
        " or: cmake -D apt_source=SOURCE_DIR -D output=OUT_DIR -P packaging/package.cmake")
endif()

set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
# Folders given relative are taken from the caller's working folder, which is
# a script's CMAKE_CURRENT_SOURCE_DIR; the commands below run in others.
foreach(folder IN ITEMS build output dir apt_source)
    if(DEFINED ${folder})
        get_filename_component(${folder} "${${folder}}" ABSOLUTE)
    endif()
endforeach()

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

# entries(VAR DIR [FILES]): sets VAR to every entry under DIR, or with FILES
# every one but the folders, as paths relative to DIR in the order of their
# names.  find lists them from inside DIR, so that DIR's own path is never
# read as a pattern, as a file(GLOB) reads any "[", "]" or "*" in it.  A name
# with a line end or a ";" would be taken for two, so it is refused.
function(entries var dir)
    set(test)
    if(ARGN STREQUAL "FILES")
        set(test ! -type d)
    endif()
    execute_process(COMMAND find . -mindepth 1 ${test} -printf "%P\n"
        WORKING_DIRECTORY "${dir}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE found
        ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "meses: find could not list ${dir} (${status}):\n${err}")
    endif()
    string(FIND "${found}" ";" semicolon)
    if(NOT semicolon EQUAL -1)
        message(FATAL_ERROR "meses: cannot pack ${dir}: a name in it holds a \";\"")
    endif()
    string(REGEX REPLACE "\n$" "" found "${found}")
    string(REPLACE "\n" ";" found "${found}")
    foreach(entry IN LISTS found)
        if(NOT EXISTS "${dir}/${entry}" AND NOT IS_SYMLINK "${dir}/${entry}")
            message(FATAL_ERROR "meses: cannot pack ${dir}: a name in it holds a line end")
        endif()
    endforeach()
    list(SORT found)
    set(${var} "${found}" PARENT_SCOPE)
endfunction()

# tarball(OUTPUT DIR): packs everything under DIR into the .tar.gz OUTPUT,
# with names relative to DIR.
function(tarball output dir)
    entries(entries ${dir})
    execute_process(
        COMMAND ${MESES_TOOL_tar} --create --file=- --format=gnu --no-recursion
            --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH}
            --mode=u=rwX,go=rX -- ${entries}
        COMMAND ${MESES_TOOL_gzip} -9n
        WORKING_DIRECTORY ${dir}
        OUTPUT_FILE ${output}
        RESULTS_VARIABLE status
        ERROR_VARIABLE err)
    if(NOT status STREQUAL "0;0")
        message(FATAL_ERROR "meses: tar or gzip failed making ${output}:\n${err}")
    endif()
endfunction()

# deb(OUTPUT STAGE HEAD TAIL [CONFFILE...]): packs the files under STAGE into
# the Debian package OUTPUT, whose control file is HEAD, the Installed-Size
# and TAIL, with the md5sums of every file, and the CONFFILEs, paths in the
# package, as its conffiles.
function(deb output stage head tail)
    entries(entries ${stage})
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
    file(MAKE_DIRECTORY ${stage}/DEBIAN)
    file(WRITE ${stage}/DEBIAN/control "${head}Installed-Size: ${kib}\n${tail}")
    file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")
    set(control DEBIAN/control DEBIAN/md5sums)
    if(ARGN)
        list(JOIN ARGN "\n" conffiles)
        file(WRITE ${stage}/DEBIAN/conffiles "${conffiles}\n")
        list(APPEND control DEBIAN/conffiles)
    endif()
    # Every entry is dated SOURCE_DATE_EPOCH, as dpkg-deb would only bring
    # later times down to it; the folders are 755 whatever the umask.
    # file(CHMOD_RECURSE) would read the stage's path as a pattern.
    run(${stage} find . -type d -exec chmod 755 {} +)
    run(${stage} touch -h -d @$ENV{SOURCE_DATE_EPOCH} . ${entries} DEBIAN ${control})
    run(${stage} ${MESES_TOOL_dpkg-deb} --root-owner-group -Zgzip --build ${stage} ${output})
endfunction()

if(DEFINED apt_source)
    include(${CMAKE_CURRENT_LIST_DIR}/apt-source.cmake)
    return()
endif()

if(DEFINED dir)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        string(TIMESTAMP now "%s")
        set(ENV{SOURCE_DATE_EPOCH} ${now})
    endif()
    include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tools.cmake)
    meses_need(tar gzip)
    tarball(${output} ${dir})
    return()
endif()

include(${build}/package-config.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${changelog_epoch})
endif()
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
    entries(files ${stage} FILES)
    run(${stage} touch -d @$ENV{SOURCE_DATE_EPOCH} ${files})
    run(${stage} ${MESES_TOOL_zip} -q -X -D ${output}/${package} ${files})
    file(REMOVE_RECURSE ${work})
    return()
elseif(package MATCHES "\\.tar\\.gz$")
    tarball(${output}/${package} ${stage})
    file(REMOVE_RECURSE ${work})
    return()
endif()

# A Debian package, from the files under usr/ and the control files made here
# in DEBIAN/.

set(program ${stage}${prefix}/bin/meses)
if(readelf)
    # A program built for another machine: dpkg-shlibdeps would take the
    # cross libraries' shlibs and symbols files, which name packages that no
    # package of that machine may depend on (libc6:arm64, libgcc-s1-armhf-cross),
    # and libc6 at a version higher than the program needs.  Depends is, for
    # each library that the program needs, the least version of its package
    # that has every symbol version the program takes from it, since those
    # packages' versions are their libraries': GLIBC_X of libc.so.6 is in
    # libc6 X, and GCC_X of libgcc_s.so.1 in libgcc-s1 X.  A C++ program for
    # 32-bit arm needs libgcc_s.so.1 for the unwinder's personality routine
    # that its unwind tables name, even where nothing is thrown.
    execute_process(
        COMMAND ${readelf} --wide --dynamic --version-info ${program}
        OUTPUT_VARIABLE elf
        RESULT_VARIABLE status)
    string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${elf}")
    list(TRANSFORM needed REPLACE "^Shared library: \\[(.*)\\]$" "\\1")
    list(FIND needed libc.so.6 libc)
    if(NOT status EQUAL 0 OR libc EQUAL -1)
        message(FATAL_ERROR "meses: the Depends of ${program} cannot be read off it: ${needed}")
    endif()
    set(libraries libc.so.6 libgcc_s.so.1)
    set(library_packages libc6 libgcc-s1)
    set(prefixes GLIBC_ GCC_)
    set(depends)
    foreach(library IN LISTS needed)
        list(FIND libraries ${library} i)
        if(i EQUAL -1)
            message(FATAL_ERROR "meses: the Depends of ${program} cannot be read off it: "
                "no package is known for ${library}")
        endif()
        list(GET library_packages ${i} library_package)
        list(GET prefixes ${i} prefix)
        string(REGEX MATCHALL "Name: ${prefix}[^ ]+" versions "${elf}")
        set(least 0)
        foreach(version IN LISTS versions)
            string(REPLACE "Name: ${prefix}" "" version ${version})
            if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
                message(FATAL_ERROR "meses: no ${library_package} version is known for ${prefix}${version}")
            endif()
            if(version VERSION_GREATER least)
                set(least ${version})
            endif()
        endforeach()
        if(least STREQUAL "0")
            message(FATAL_ERROR "meses: ${program} takes no versioned symbol from ${library}")
        endif()
        list(APPEND depends "${library_package} (>= ${least})")
    endforeach()
    # In the order of the names, as dpkg-shlibdeps gives them.
    list(SORT depends)
    list(JOIN depends ", " depends)
else()
    # dpkg-shlibdeps wants a debian/control in the folder it runs in.
    set(shlibdeps ${work}/shlibdeps)
    file(MAKE_DIRECTORY ${shlibdeps}/debian)
    file(TOUCH ${shlibdeps}/debian/control)
    execute_process(COMMAND ${MESES_TOOL_dpkg-shlibdeps} -O ${program}
        WORKING_DIRECTORY ${shlibdeps}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE depends
        ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
        message(FATAL_ERROR "meses: ${MESES_TOOL_dpkg-shlibdeps} -O ${program} failed (${status}):\n${depends}${err}")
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

deb(${output}/${package} ${stage} "\
Package: meses
Version: ${version}
Architecture: ${deb_arch}
Maintainer: ${maintainer}
" "\
Depends: ${depends}
Section: utils
Priority: optional
Multi-Arch: foreign
Description: ${summary}
${description}
")
file(REMOVE_RECURSE ${work})
