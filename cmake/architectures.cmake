# The architectures of cmake/architectures.txt.  For each ARCH there,
# meses_architecture_of_NAME is ARCH where NAME is ARCH, its CPU or its
# triplet, meses_cpu_of_ARCH is its CPU and meses_hardening_of_ARCH its
# flags.  meses_presets_of_ARCH and meses_presets_of_ARCH-static list each
# architecture's presets of that kind, as cmake/tools.txt names them.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)
endif()
set(meses_presets_of_ARCH)
set(meses_presets_of_ARCH-static)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures.txt meses_architecture_lines REGEX "^[^#]")
foreach(line IN LISTS meses_architecture_lines)
    string(REGEX MATCHALL "[^ ]+" words "${line}")
    list(POP_FRONT words arch cpu triplet)
    foreach(name IN ITEMS ${arch} ${cpu} ${triplet})
        set(meses_architecture_of_${name} ${arch})
    endforeach()
    set(meses_cpu_of_${arch} ${cpu})
    set(meses_hardening_of_${arch} ${words})
    if(triplet STREQUAL "-")
        list(APPEND meses_presets_of_ARCH package)
        list(APPEND meses_presets_of_ARCH-static static)
    else()
        list(APPEND meses_presets_of_ARCH ${arch})
        list(APPEND meses_presets_of_ARCH-static ${arch}-static)
    endif()
endforeach()
