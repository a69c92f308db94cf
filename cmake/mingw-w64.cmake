# Cross-builds the launcher as a 64-bit Windows program with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix: POSIX threads, so std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime (libstdc++, libgcc, winpthreads) is linked in: the programs run
# without any DLL beside them. LLD links them (see mingw-lld.sh).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -wrapper ${CMAKE_CURRENT_LIST_DIR}/mingw-lld.sh")
# Line tables only: a backtrace under Wine still names functions and lines,
# and the objects are a fraction of the size full debug info makes them.
set(CMAKE_C_FLAGS_DEBUG "-g1" CACHE STRING "Flags of the Debug build")
set(CMAKE_CXX_FLAGS_DEBUG "-g1" CACHE STRING "Flags of the Debug build")
# Tests and tools are run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
