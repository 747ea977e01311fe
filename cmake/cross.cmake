# A cross build with Debian's GNU cross compilers, for the target that
# THANKS_TARGET names by its GNU triple: i686-w64-mingw32 or x86_64-w64-mingw32
# (Windows; its programs run on this host under Wine) or aarch64-linux-gnu
# (Linux; its programs run on this host under qemu's user-mode emulation).
set(triple ${THANKS_TARGET})
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES THANKS_TARGET)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${triple}")

if(triple MATCHES "-w64-mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  set(package g++-mingw-w64-${CMAKE_SYSTEM_PROCESSOR})
  find_program(CMAKE_RC_COMPILER ${triple}-windres)
  find_program(CMAKE_CROSSCOMPILING_EMULATOR wine)
elseif(triple MATCHES "-linux-gnu$")
  set(CMAKE_SYSTEM_NAME Linux)
  set(package g++-${triple})
  find_program(qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
  if(qemu)
    # -L: where a dynamically linked program would find its loader.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triple})
  endif()
else()
  message(FATAL_ERROR "THANKS_TARGET is '${triple}': name a target such as "
    "i686-w64-mingw32, x86_64-w64-mingw32 or aarch64-linux-gnu")
endif()

find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  string(REPLACE "_" "-" package ${package})
  message(FATAL_ERROR "${triple}-g++ not found: install the Debian package "
    "${package} (tools/setup does)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
