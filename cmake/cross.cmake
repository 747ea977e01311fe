# A cross build with Debian's GNU cross compilers, for the target that
# THANKS_TARGET names: a row of packaging/targets.json, which gives its GNU
# triple and the emulator that runs its programs on this host (Wine for
# Windows, qemu's user-mode emulation for Linux on another processor).
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES THANKS_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
thanks_target(${THANKS_TARGET})
set(triple ${THANKS_TARGET_triple})
set(CMAKE_SYSTEM_NAME ${THANKS_TARGET_system})
set(CMAKE_SYSTEM_PROCESSOR ${THANKS_TARGET_processor})

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(package g++-mingw-w64-${CMAKE_SYSTEM_PROCESSOR})
  find_program(CMAKE_RC_COMPILER ${triple}-windres)
  find_program(CMAKE_CROSSCOMPILING_EMULATOR ${THANKS_TARGET_emulator})
else()
  set(package g++-${triple})
  find_program(emulator ${THANKS_TARGET_emulator})
  if(emulator)
    # -L: where a dynamically linked program would find its loader.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator} -L /usr/${triple})
  endif()
endif()

find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  string(REPLACE "_" "-" package ${package})
  message(FATAL_ERROR "${triple}-g++ not found: install the Debian package "
    "${package} (tools/setup does)")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's cross g++ looks first in its own /usr/TRIPLE, whose C library is
  # built once per Debian release and never gets a security update. Where the
  # archive's current runtime is installed for the target's architecture
  # beside the host's (multiarch: libstdc++-N-dev:ARCH, which dpkg keeps at
  # the host's version), the build takes that instead: its headers in the
  # order a native g++ searches them, and its start files and libraries first
  # through -B. tools/setup installs it where the archive has it.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
    OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(gcc_lib /usr/lib/gcc/${triple}/${gcc_version})
  if(EXISTS /usr/lib/${multiarch}/libc.a AND EXISTS ${gcc_lib}/libstdc++.a)
    set(search -nostdinc -nostdinc++)
    foreach(dir /usr/include/c++/${gcc_version} /usr/include/${multiarch}/c++/${gcc_version}
        /usr/include/c++/${gcc_version}/backward ${gcc_lib}/include /usr/include/${multiarch} /usr/include)
      list(APPEND search -isystem ${dir})
    endforeach()
    list(JOIN search " " CMAKE_CXX_FLAGS_INIT)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${gcc_lib}/ -B/usr/lib/${multiarch}/")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
