# Cross build for 64-bit Windows with the MinGW-w64 compiler, Debian's
# g++-mingw-w64-x86-64.  The programs built are run under Wine, Debian's
# wine64, where one is found.  Wine keeps its prefix in the build folder,
# prints no debug messages, and does not run its menu builder, which would
# write desktop entries into the home folder.  It runs without TMPDIR: Debian
# 13's Wine 10 aborts with "free(): invalid pointer" whenever TMPDIR is set,
# even empty.  MESES_WINE_ENV is that setting, for the tests to stop the
# prefix's wineserver when they end.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(toolchain_prefix x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++)
set(CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/tools.cmake)
meses_find_tool(wine64)
meses_find_tool(wineserver64)
if(MESES_TOOL_wine64 AND MESES_TOOL_wineserver64)
    set(MESES_WINE_ENV
        env -u TMPDIR WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MESES_WINE_ENV} ${MESES_TOOL_wine64})
endif()
