# The MSI (CPack's External generator runs msi.cmake) and what the winget and
# Scoop manifests say; included by packaging.cmake for a Windows build.

set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
# Authenticode on the staged thanks.exe, when a certificate is given.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/codesign.cmake)
set(CPACK_THANKS_SIGNED_DIR ${out}/signed)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_THANKS_MSI_ARCH x64)
else()
  set(CPACK_THANKS_MSI_ARCH x86)
endif()
# One UpgradeCode for each architecture, for ever: Windows Installer knows
# every version of the product by it. It is written in release.json.in.
file(READ ${CMAKE_CURRENT_LIST_DIR}/release.json.in release)
string(JSON CPACK_THANKS_MSI_UPGRADE_CODE GET "${release}" upgrade_codes ${CPACK_THANKS_MSI_ARCH})
set(CPACK_THANKS_MSI_MANUFACTURER "${THANKS_PUBLISHER}")
set(CPACK_THANKS_MSI_HOME "${PROJECT_HOMEPAGE_URL}")
set(CPACK_THANKS_MSI_DESCRIPTION "${PROJECT_DESCRIPTION}")
foreach(tool wixl msibuild faketime)
  string(TOUPPER ${tool} name)
  find_program(${name} ${tool})
  if(NOT ${name})
    message(FATAL_ERROR "${tool} not found, to make the MSI: install the Debian "
      "packages wixl, msitools and faketime (tools/setup does)")
  endif()
  set(CPACK_THANKS_MSI_${name} ${${name}})
endforeach()
# What the winget and Scoop manifests say of the release (manifests.py).
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.json.in ${out}/release.json @ONLY)
