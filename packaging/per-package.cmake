# Read by cpack for each package it makes.

# The .deb carries Debian's own forms of the licence and the release notes,
# in place of the README and LICENSE that the archives carry.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
endif()

# Archives take their timestamps from SOURCE_DATE_EPOCH; where the caller has
# not set it, the last commit's date makes the packages of one commit
# identical, whenever they are built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
