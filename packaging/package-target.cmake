# The target package, which makes the build's package in the build folder
# with packaging/package.cmake, and package-config.cmake in the build folder,
# which tells that script what it needs to know of the build: the package's
# file name, the prefix, the control fields, the date of CHANGELOG's latest
# entry, and the tools to pack it with.
# meses_package, the package's file name, meses_deb_arch, the processor as
# Debian names it, and meses_package_tools, the programs it packs with, are
# set in the including scope.

block(PROPAGATE meses_package meses_deb_arch meses_package_tools)
    # The processor as the archive names it, which is what uname -m prints
    # there, and as Debian calls it: cmake/architectures.txt gives both of
    # each architecture.
    set(meses_deb_arch ${meses_architecture_of_${CMAKE_SYSTEM_PROCESSOR}})
    set(meses_arch ${meses_cpu_of_${meses_deb_arch}})
    if(NOT meses_deb_arch)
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
# Written by configure for packaging/package.cmake.
set(package ${meses_package})
set(prefix ${prefix})
set(version ${PROJECT_VERSION})
set(deb_arch ${meses_deb_arch})
set(summary [==[${PROJECT_DESCRIPTION}]==])
set(maintainer [==[${MESES_MAINTAINER}]==])
set(changelog_epoch ${MESES_CHANGELOG_EPOCH})
set(readelf [==[${readelf}]==])
set(missing)
")
    # What it packs with, for cmake/build-record.cmake.
    set(meses_package_tools)
    foreach(tool IN LISTS tools)
        meses_find_tool(${tool})
        list(APPEND meses_package_tools ${MESES_TOOL_${tool}})
        string(APPEND config "set(MESES_TOOL_${tool} [==[${MESES_TOOL_${tool}}]==])\n")
        if(NOT MESES_TOOL_${tool})
            string(APPEND config "list(APPEND missing [==[${MESES_TOOL_${tool}_MISSING}]==])\n")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT package-config.cmake CONTENT "@config@" @ONLY)

    add_custom_target(package
        COMMAND ${CMAKE_COMMAND} -D build=${PROJECT_BINARY_DIR} -D output=${PROJECT_BINARY_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/package.cmake
        VERBATIM)
    add_dependencies(package meses)
    if(TARGET distribution-docs)
        add_dependencies(package distribution-docs)
    endif()
endblock()
