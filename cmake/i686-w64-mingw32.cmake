# 32-bit x86 Windows, built with the MinGW-w64 cross compiler; its programs
# run on this host under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${triple}-g++ not found: install the Debian package "
    "g++-mingw-w64-i686 (tools/setup does)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CMAKE_RC_COMPILER ${triple}-windres)

find_program(CMAKE_CROSSCOMPILING_EMULATOR wine)
