# Read by cpack for each package it makes.

# The .deb carries Debian's own forms of the licence and the release notes,
# and the RPM the licence where Fedora keeps it, in place of the README and
# LICENSE that the archives carry.
if(CPACK_THANKS_RUNTIME_JSON)
  # The source packages of the runtime linked in, their licences and versions.
  file(READ ${CPACK_THANKS_RUNTIME_JSON} runtime)
  string(JSON count LENGTH "${runtime}")
  math(EXPR last "${count} - 1")
  set(sources "")
  set(licence_sources "")
  set(licences "${CPACK_RPM_PACKAGE_LICENSE}")
  set(bundled "")
  foreach(i RANGE ${last})
    string(JSON name GET "${runtime}" ${i} name)
    string(JSON version GET "${runtime}" ${i} version)
    string(JSON licence GET "${runtime}" ${i} licence)
    list(APPEND sources "${name} (= ${version})")
    # The LGPL asks that the source of what is linked in stays available.
    if(licence MATCHES "LGPL")
      list(APPEND licence_sources "${name} (= ${version})")
    endif()
    string(APPEND licences " AND ${licence}")
    # Upstream's version: Debian's, without its epoch and revision.
    string(REGEX REPLACE "^[0-9]+:|-[^-]+$" "" upstream "${version}")
    string(REGEX REPLACE "^(gcc)-[0-9]+$" "libstdc++" library "${name}")
    list(APPEND bundled "bundled(${library}) = ${upstream}")
  endforeach()
  list(JOIN sources ", " sources)
  list(JOIN licence_sources ", " licence_sources)
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
  # Fields CPack has no variable for go in after Section: nothing in the
  # package is for one architecture's packages to link against, and a static
  # program names the sources built into it (Policy 7.8).
  string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nMulti-Arch: foreign")
  if(CPACK_THANKS_RUNTIME_JSON)
    string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nBuilt-Using: ${licence_sources}\nStatic-Built-Using: ${sources}")
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL program rpm)
  if(CPACK_THANKS_RUNTIME_JSON)
    # The licence of everything in the program, and what it has built in.
    set(CPACK_RPM_PACKAGE_LICENSE "${licences}")
    list(JOIN bundled ", " CPACK_RPM_PACKAGE_PROVIDES)
  endif()
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # Its components installed one after another into one tree, which is then
  # packed once: packed component by component, a folder that two share
  # would be in the archive twice.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN ITEMS program docs licence)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${build} thanks ${component} /)
  endforeach()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON) # thanks-VERSION-linux-ARCH/
endif()

# Archives take their timestamps from SOURCE_DATE_EPOCH. Where the caller has
# not set it, the last commit's date makes one commit's packages identical
# whenever they are built. A source tarball made by git archive has that date
# written in below (export-subst), and needs no git.
set(archived "$Format:%ct$")
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "") # unset, or set empty
  if(archived MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${archived})
  else()
    execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    else()
      unset(ENV{SOURCE_DATE_EPOCH}) # empty, CPack could not read it
    endif()
  endif()
endif()
