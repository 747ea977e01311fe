# Fails unless the newest entry of CHANGELOG, as Debian's own parser reads it,
# is of VERSION: a new version needs its release notes.
#   cmake -D PARSER=dpkg-parsechangelog -D CHANGELOG=... -D VERSION=... -P changelog.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PARSER} -l ${CHANGELOG} -S Version
  OUTPUT_VARIABLE newest ERROR_VARIABLE complaints
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(complaints)
  message(FATAL_ERROR "${CHANGELOG}: ${complaints}")
endif()
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "the newest entry of CHANGELOG is ${newest}, but the project "
    "is ${VERSION}: add an entry for ${VERSION}")
endif()
message("the newest entry of CHANGELOG is ${newest}, the project's version")
