# The RPM, as Fedora, RHEL and openSUSE install it; included by packaging.cmake
# for a Linux build. rpmlint.toml beside it is its checker's settings.

set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT) # thanks-VERSION-1.x86_64.rpm
set(CPACK_RPM_PACKAGE_RELEASE 1) # as %changelog says (packaging.cmake)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
if(THANKS_TARGET_ROW)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${THANKS_TARGET_rpm})
else()
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_RELOCATABLE OFF) # installed where Fedora puts programs, and nowhere else
# The summary is project()'s, which begins with a capital, as RPM's do, and
# does not repeat the name (rpmlint: name-repeated-in-summary).
set(CPACK_RPM_PACKAGE_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_VENDOR "${THANKS_PUBLISHER}")
# The licences where Fedora keeps licences, marked as such: the runtime's
# notices where a static program holds the runtime.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${notices}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/thanks COMPONENT rpm EXCLUDE_FROM_ALL)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/thanks/LICENSE")
if(notices)
  list(APPEND CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/thanks/THIRD-PARTY-NOTICES")
endif()
# The system owns these folders; the package owns only its own.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
if(THANKS_STATIC_RUNTIME)
  # Nothing needed at run time, and no library provided.
  set(CPACK_RPM_PACKAGE_AUTOREQPROV NO)
endif()
# Every staged file dated at the commit (dated.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/dated.cmake)
# The packager is the newest CHANGELOG entry's; the rest makes one commit
# give one package (reproducible.macros says how).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${THANKS_MAINTAINER}")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/reproducible.macros macros REGEX "^[^#]")
foreach(macro IN LISTS macros)
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "\n%define ${macro}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/reproducible.macros)

# %changelog, from CHANGELOG's entries (packaging.cmake reads them).
string(STRIP "${THANKS_RPM_CHANGELOG}" THANKS_RPM_CHANGELOG)
file(WRITE ${out}/rpm-changelog "${THANKS_RPM_CHANGELOG}\n")
set(CPACK_RPM_CHANGELOG_FILE ${out}/rpm-changelog)

# rpmbuild's recipe that distributions build the tarball with (tools/release
# makes the source RPM of it).
set(THANKS_RPM_DESCRIPTION "${CPACK_RPM_PACKAGE_DESCRIPTION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/thanks.spec.in ${out}/thanks.spec @ONLY)
