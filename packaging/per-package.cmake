# Read by cpack for each package it makes.

# The .deb carries Debian's own forms of the licence and the release notes,
# and the RPM the licence where Fedora keeps it, in place of the README and
# LICENSE that the archives carry.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
  # The source packages of the runtime linked in, in Debian's field for a
  # static program. CPack has no variable for it: it goes in after Section.
  file(READ ${CPACK_THANKS_RUNTIME_JSON} runtime)
  string(JSON count LENGTH "${runtime}")
  math(EXPR last "${count} - 1")
  set(sources "")
  foreach(i RANGE ${last})
    string(JSON name GET "${runtime}" ${i} name)
    string(JSON version GET "${runtime}" ${i} version)
    list(APPEND sources "${name} (= ${version})")
  endforeach()
  list(JOIN sources ", " sources)
  string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nStatic-Built-Using: ${sources}")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL program rpm)
endif()

# Archives take their timestamps from SOURCE_DATE_EPOCH. Where the caller has
# not set it, the last commit's date makes one commit's packages identical
# whenever they are built. A source tarball made by git archive has that date
# written in below (export-subst), and needs no git.
set(archived "$Format:%ct$")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(archived MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${archived})
  else()
    execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
  endif()
endif()
