# Cross-build for 64-bit Windows with Debian's MinGW-w64 (GCC, posix threads),
# running what was built under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<folder with zstd and GoogleTest built for MinGW>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NIRK_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER ${NIRK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIRK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NIRK_MINGW_TRIPLET}-windres)

# Libraries and packages come from the MinGW tree and from the folders named
# in CMAKE_PREFIX_PATH, never from the host; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${NIRK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Prefixes given by the caller are searched as they are, not below the root.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})

# Test programs (and GoogleTest's discovery at build time) run under Wine.
find_program(NIRK_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(NIRK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NIRK_WINE})
endif()
