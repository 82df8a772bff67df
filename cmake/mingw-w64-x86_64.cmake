# Cross-compiling for 64-bit Windows with Debian's mingw-w64 in its POSIX
# thread variant (the win32 variant has no std::mutex or std::thread).
# KELTO_WINDOWS_PREFIX names the folder holding the libraries built for
# Windows (scripts/windows/build-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# -O2 as on Linux: GCC 12's -O3 inlining raises false -Wrestrict warnings in
# std::string.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")

# Programs run on machines without the compiler's DLLs; symbols are
# stripped, which halves the installer.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triple})
if(DEFINED ENV{KELTO_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{KELTO_WINDOWS_PREFIX})
endif()
if(KELTO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KELTO_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
