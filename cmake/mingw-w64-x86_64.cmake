# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers, in
# their POSIX-threads flavour, which the standard library's threads need.
#
# Libraries built for Windows are found under the folders that
# CMAKE_FIND_ROOT_PATH names, besides the toolchain's own; nothing of the
# build machine's is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwTarget x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTarget}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTarget}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTarget}-windres)

# CMake reads this file more than once, also for projects too old for
# if(IN_LIST).
list(FIND CMAKE_FIND_ROOT_PATH /usr/${mingwTarget} toolchainRoot)
if(toolchainRoot EQUAL -1)
  list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingwTarget})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
