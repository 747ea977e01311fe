# The MSI (CPack's External generator runs msi.cmake); included by
# packaging.cmake for a Windows build, whose row of the targets table gives
# winget's name for its architecture and its UpgradeCode.

set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
# Authenticode on the staged thanks.exe, when a certificate is given.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/codesign.cmake)
set(CPACK_THANKS_SIGNED_DIR ${out}/signed)
set(CPACK_THANKS_MSI_ARCH ${THANKS_TARGET_winget})
# Windows Installer knows every version of the product by it, for ever.
set(CPACK_THANKS_MSI_UPGRADE_CODE ${THANKS_TARGET_upgrade_code})
# The other Windows targets' UpgradeCodes, whose products this one replaces.
thanks_targets(Windows rows)
list(REMOVE_ITEM rows ${THANKS_TARGET_ROW})
set(others "")
foreach(row IN LISTS rows)
  thanks_target_field(${row} upgrade_code code)
  list(APPEND others ${code})
endforeach()
list(JOIN others "," CPACK_THANKS_MSI_OTHER_UPGRADE_CODES)
# thanks.exe's version as its VERSIONINFO holds it (packaging.cmake).
string(REPLACE "," "." CPACK_THANKS_MSI_FILE_VERSION "${THANKS_RC_VERSION}")
set(CPACK_THANKS_MSI_MANUFACTURER "${THANKS_PUBLISHER}")
set(CPACK_THANKS_MSI_HOME "${PROJECT_HOMEPAGE_URL}")
set(CPACK_THANKS_MSI_DESCRIPTION "${PROJECT_DESCRIPTION}")
set(CPACK_THANKS_MSI_SCOOP_BUCKET "${THANKS_SCOOP_BUCKET}")
foreach(tool wixl msibuild faketime)
  string(TOUPPER ${tool} name)
  find_program(${name} ${tool})
  if(NOT ${name})
    message(FATAL_ERROR "${tool} not found, to make the MSI: install the Debian "
      "packages wixl, msitools and faketime (tools/setup does)")
  endif()
  set(CPACK_THANKS_MSI_${name} ${${name}})
endforeach()
