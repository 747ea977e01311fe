# The release: the manual page, the papers each package carries, Windows' file
# metadata, and the packages (CPack). The version is project()'s, the date and
# the maintainer are the newest CHANGELOG entry's, the copyright is LICENSE's.

# CHANGELOG, in Debian's form, read once: the newest entry's maintainer and
# date, and every entry as RPM's %changelog writes it.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG lines)
set(THANKS_RPM_CHANGELOG "")
set(items "")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(line IN LISTS lines)
  if(line MATCHES "^thanks \\(([^)]+)\\) ")
    set(entry_version ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+ <[^>]+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    set(who "${CMAKE_MATCH_1}")
    set(weekday ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    set(month_name ${CMAKE_MATCH_4})
    set(year ${CMAKE_MATCH_5})
    string(APPEND THANKS_RPM_CHANGELOG "* ${weekday} ${month_name} ${day} ${year} ${who} - ${entry_version}-1\n${items}\n")
    set(items "")
    if(NOT DEFINED THANKS_MAINTAINER)
      set(THANKS_MAINTAINER "${who}")
      list(FIND months ${month_name} month)
      math(EXPR month "${month} + 1")
      string(REGEX REPLACE "^([1-9])$" "0\\1" month ${month})
      string(REGEX REPLACE "^([1-9])$" "0\\1" day ${day})
      set(THANKS_RELEASE_DATE ${year}-${month}-${day})
    endif()
  endif()
endforeach()
if(NOT DEFINED THANKS_MAINTAINER)
  message(FATAL_ERROR "CHANGELOG: no entry with a maintainer and a date")
endif()

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\n(Copyright \\(c\\) ([^\n]+))\n\n(.+)\n$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence")
endif()
set(THANKS_COPYRIGHT "${CMAKE_MATCH_1}")
set(THANKS_COPYRIGHT_HOLDERS "${CMAKE_MATCH_2}")
# In Debian's copyright format the text is indented, and " ." is an empty line.
string(REPLACE "\n\n" "\n.\n" license "${CMAKE_MATCH_3}")
string(REPLACE "\n" "\n " THANKS_LICENSE_BODY " ${license}")
# The holder without the years: who publishes the program.
string(REGEX REPLACE "^[0-9, -]+ " "" THANKS_PUBLISHER "${THANKS_COPYRIGHT_HOLDERS}")

set(out ${PROJECT_BINARY_DIR}/packaging)
# The one-line summary is project()'s; Debian's synopsis and the manual
# page's NAME line begin in lower case.
string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
string(TOLOWER "${first}" first)
set(THANKS_SUMMARY_LOWER "${first}${rest}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${THANKS_SUMMARY_LOWER}")

# The runtime linked into a static program, from the linker's map: its
# notices, which every package carries, and the same facts for the .deb's
# Built-Using and Static-Built-Using, the RPM's licence and the SBOM
# (notices/notices.py). A dynamic program holds none of it, and says nothing of it.
set(notices "")
if(THANKS_STATIC_RUNTIME)
  target_link_options(thanks PRIVATE LINKER:-Map=${out}/thanks.map)
endif()
# (A program linked against a glibc of the user's is the user's own: it
# has no notices of the release's runtime, and is packaged by nobody.)
if(THANKS_STATIC_RUNTIME AND NOT THANKS_GLIBC)
  find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
  add_custom_command(OUTPUT ${out}/THIRD-PARTY-NOTICES ${out}/runtime.json
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/notices/notices.py ${out}/thanks.map
      ${out}/THIRD-PARTY-NOTICES ${out}/runtime.json ${THANKS_DOWNLOAD_URL}/${PROJECT_VERSION}
    DEPENDS thanks ${CMAKE_CURRENT_LIST_DIR}/notices/notices.py)
  add_custom_target(notices ALL DEPENDS ${out}/THIRD-PARTY-NOTICES ${out}/runtime.json)
  set(CPACK_THANKS_RUNTIME_JSON ${out}/runtime.json)
  set(notices ${out}/THIRD-PARTY-NOTICES)
endif()

if(WIN32)
  enable_language(RC)
  # Four numbers, the missing ones 0: 1.0.0 is 1,0,0,0.
  set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
    ${PROJECT_VERSION_TWEAK} 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," THANKS_RC_VERSION)
  set(THANKS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/thanks.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/thanks.rc.in ${out}/thanks.rc @ONLY)
  target_sources(thanks PRIVATE ${out}/thanks.rc)
  set_property(SOURCE ${out}/thanks.rc APPEND PROPERTY OBJECT_DEPENDS ${THANKS_MANIFEST})

  install(FILES README.md LICENSE ${notices} DESTINATION . COMPONENT docs)
else()
  # The compilers' version strings: nothing reads them, and Debian's checker
  # asks for them gone.
  add_custom_command(TARGET thanks POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:thanks>)

  find_program(GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/thanks.1.in ${out}/thanks.1 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG ${out}/changelog COPYONLY)
  # -n: no name or time in the header, so every build gives the same bytes.
  # Debian compresses what is over 4 KB in /usr/share/doc (Policy 12.3).
  set(docs thanks.1 changelog)
  if(notices)
    list(APPEND docs THIRD-PARTY-NOTICES)
  endif()
  foreach(doc IN LISTS docs)
    add_custom_command(OUTPUT ${out}/${doc}.gz
      COMMAND ${GZIP} -9nkf ${doc} DEPENDS ${out}/${doc} WORKING_DIRECTORY ${out})
    list(APPEND zipped ${out}/${doc}.gz)
  endforeach()
  add_custom_target(docs ALL DEPENDS ${zipped})

  install(FILES ${out}/thanks.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES README.md ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
  # The licence in the archives; a distribution's package says it its own way
  # (Debian's copyright file, RPM's %license), so cmake --install leaves it out.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence EXCLUDE_FROM_ALL)
  include(${CMAKE_CURRENT_LIST_DIR}/debian/deb.cmake)
endif()

# What the release's manifests and SBOM say of it (packaging/*.py read it).
string(REPLACE "\n" " " THANKS_DESCRIPTION_LINE "${THANKS_DESCRIPTION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.json.in ${out}/release.json @ONLY)

# Package names tell the architectures apart: thanks-VERSION-linux-aarch64.tar.gz,
# thanks_VERSION_arm64.deb, thanks-VERSION-win64.zip, as the targets table names them.
if(WIN32)
  set(CPACK_SYSTEM_NAME ${THANKS_TARGET_name})
  # The zip, and the MSI, which CPack's External generator makes with
  # windows/msi.cmake from the same staged, stripped files.
  set(CPACK_GENERATOR ZIP External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  if(THANKS_TARGET_ROW)
    set(CPACK_SYSTEM_NAME ${THANKS_TARGET_name})
  endif()
  # An RPM where Fedora and RHEL ship the architecture (the table names it).
  if(NOT THANKS_TARGET_ROW OR THANKS_TARGET_rpm)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
endif()
# Each package holds the components that per-package.cmake names, in one
# package: the archives what cmake --install puts in place, and the licence.
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(NOT WIN32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_CONTACT "${THANKS_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/rpm/rpm.cmake)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/per-package.cmake)
include(CPack)
