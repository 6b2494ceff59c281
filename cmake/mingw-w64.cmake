# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# model, which std::thread and std::recursive_mutex need). The dependency
# prefix built by scripts/windows/build-deps is passed as LUMAKET_WIN_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMAKET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMAKET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMAKET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMAKET_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LUMAKET_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUMAKET_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${LUMAKET_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# Try-compile projects see only the toolchain file, not the command line.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMAKET_WIN_DEPS)

# Headers and libraries come from the MinGW sysroot and the dependency prefix
# only, never from the Linux system; programs (tclsh, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMAKET_MINGW_TRIPLE})
if(LUMAKET_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${LUMAKET_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in, so it
# imports only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC 12's MinGW libstdc++ fails to link C++23 at -O0 (duplicate
# std::type_info::operator==), so a debug build still optimises a little.
set(CMAKE_C_FLAGS_DEBUG_INIT "-Og -g")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Og -g")

# ctest runs the test .exe through Wine (Debian installs the 64-bit loader
# outside PATH), by way of a script that keeps ctest's pipes from Wine's
# helper processes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
