# The .deb: its own files, and CPack's settings for it. (Included by
# packaging.cmake on Linux, where the docs are made.)

# The program holds more than the project's code where the runtime is
# linked in: the header says where each part's copyright and licence are.
set(THANKS_COPYRIGHT_COMMENT "")
if(notices)
  set(THANKS_COPYRIGHT_COMMENT "Comment: The program links in its C and C++ runtime (glibc, libstdc++,
 libgcc) statically. THIRD-PARTY-NOTICES.gz, beside this file, names each
 part's Debian source package and version, with its copyright notice and
 licence.
")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${out}/copyright @ONLY)
# Only the .deb: Debian's own forms of the licence and the release notes.
install(FILES ${out}/copyright ${out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
if(notices)
  install(FILES ${out}/THIRD-PARTY-NOTICES.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  # lintian's overrides: the one for how this target links its runtime.
  set(link static-pie)
  if(THANKS_TARGET_ROW AND NOT THANKS_TARGET_static_pie)
    set(link static)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${link}.lintian-overrides ${out}/lintian-overrides COPYONLY)
  install(FILES ${out}/lintian-overrides RENAME thanks
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# Debian's name for the target's architecture: the table's, or for a host
# that has no row, dpkg's where there is one.
if(THANKS_TARGET_ROW)
  set(deb_arch ${THANKS_TARGET_deb})
else()
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  if(DPKG_ARCHITECTURE)
    execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
      OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
# (CPack would ask this host's.)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${THANKS_DESCRIPTION}")
# A static program needs nothing at run time; a dynamic one, its libraries.
if(NOT THANKS_STATIC_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
