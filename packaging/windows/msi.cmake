# Makes the MSI of one architecture, holding MSI_PROGRAM (thanks.exe),
# MSI_LICENSE and MSI_NOTICES (the runtime's). CPack's External generator runs it on the files it has staged,
# one folder a component (its variables below come from packaging.cmake); a
# test runs it as
#   cmake -D MSI_PROGRAM=... -D MSI_OUTPUT=... -D MSI_VERSION=... [-D ...] -P msi.cmake
# to make MSIs of other versions from the same files.
cmake_policy(VERSION 3.25)
if(CPACK_TEMPORARY_DIRECTORY)
  set(MSI_PROGRAM ${CPACK_TEMPORARY_DIRECTORY}/program/bin/thanks.exe)
  set(MSI_LICENSE ${CPACK_TEMPORARY_DIRECTORY}/docs/LICENSE)
  set(MSI_NOTICES ${CPACK_TEMPORARY_DIRECTORY}/docs/THIRD-PARTY-NOTICES)
  set(MSI_OUTPUT ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
  set(MSI_VERSION ${CPACK_PACKAGE_VERSION})
  foreach(name UPGRADE_CODE OTHER_UPGRADE_CODES FILE_VERSION ARCH MANUFACTURER HOME DESCRIPTION WIXL MSIBUILD FAKETIME)
    set(MSI_${name} ${CPACK_THANKS_MSI_${name}})
  endforeach()
  set(CPACK_EXTERNAL_BUILT_PACKAGES ${MSI_OUTPUT})
endif()
foreach(name PROGRAM LICENSE NOTICES OUTPUT VERSION UPGRADE_CODE OTHER_UPGRADE_CODES FILE_VERSION ARCH MANUFACTURER
    HOME DESCRIPTION WIXL MSIBUILD FAKETIME)
  if(NOT MSI_${name})
    message(FATAL_ERROR "msi.cmake: MSI_${name} is not set")
  endif()
endforeach()

# Windows Installer keys on these. The UpgradeCode names the product of one
# architecture for ever; the ProductCode of a version is derived from it, so
# one version and architecture always gets the same one, and another never
# does. The PackageCode names these very bytes: it is derived from the
# version and from everything the package is made of, so that the same
# files give the same code and any other file another one.
string(UUID product_code NAMESPACE ${MSI_UPGRADE_CODE} NAME "ProductCode ${MSI_VERSION}" TYPE SHA1 UPPER)
set(content "")
foreach(part ${MSI_PROGRAM} ${MSI_LICENSE} ${MSI_NOTICES} ${CMAKE_CURRENT_LIST_FILE}
    ${CMAKE_CURRENT_LIST_DIR}/thanks.wxs.in ${CMAKE_CURRENT_LIST_DIR}/Environment.idt)
  file(SHA256 ${part} digest)
  string(APPEND content " ${digest}")
endforeach()
string(UUID package_code NAMESPACE ${MSI_UPGRADE_CODE}
  NAME "PackageCode ${MSI_VERSION} ${MSI_MANUFACTURER} ${MSI_HOME} ${MSI_DESCRIPTION}${content}" TYPE SHA1 UPPER)
# Installing one architecture replaces the other: the Upgrade table finds
# every version of the other's UpgradeCode too, and RemoveExistingProducts
# removes it, so that one entry and one PATH entry remain.
set(other_architectures "")
string(REPLACE "," ";" other_codes "${MSI_OTHER_UPGRADE_CODES}")
foreach(code IN LISTS other_codes)
  string(APPEND other_architectures "    <Upgrade Id=\"${code}\">
      <UpgradeVersion Minimum=\"0.0.0\" IncludeMinimum=\"yes\" Property=\"THANKS_OTHER_ARCHITECTURE\"/>
    </Upgrade>\n")
endforeach()
# A component keeps its code while its files keep their place.
string(UUID component_code NAMESPACE ${MSI_UPGRADE_CODE} NAME "Component Program" TYPE SHA1 UPPER)
if(MSI_ARCH STREQUAL "x64")
  set(program_files ProgramFiles64Folder)
  set(win64 yes)
  set(template "x64;1033")
else()
  set(program_files ProgramFilesFolder)
  set(win64 no)
  set(template "Intel;1033")
endif()

# wixl takes the files from its working folder, by name.
get_filename_component(work ${MSI_OUTPUT} DIRECTORY)
set(work ${work}/wixl)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY_FILE ${MSI_PROGRAM} ${work}/thanks.exe)
file(COPY_FILE ${MSI_LICENSE} ${work}/LICENSE)
file(COPY_FILE ${MSI_NOTICES} ${work}/THIRD-PARTY-NOTICES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/thanks.wxs.in ${work}/thanks.wxs @ONLY)

# The cabinet records the files' times, and wixl stamps the summary with the
# time it runs: both are the source's date, so that one commit gives one MSI.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} thanks.exe LICENSE THIRD-PARTY-NOTICES
    WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endif()
string(TIMESTAMP now "%Y-%m-%d %H:%M:%S" UTC) # SOURCE_DATE_EPOCH where set
# A stopped clock (a date without faketime's "@", which would let it run on):
# newer libgsf also stamps the file's storage with the time it writes.
set(at_source_date ${CMAKE_COMMAND} -E env TZ=UTC ${MSI_FAKETIME} -f "${now}")

file(REMOVE ${MSI_OUTPUT})
execute_process(COMMAND ${at_source_date} ${MSI_WIXL} -a ${MSI_ARCH} -o ${MSI_OUTPUT} thanks.wxs
  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
# wixl has no Environment table: import one that appends the install folder
# to the system PATH (* system, = set on install, - removed on uninstall,
# [~]; after the value there is), with the actions that write and remove it
# at their standard places. Then the summary again, with the package code in
# place of the random one that wixl writes.
# The File table as Windows Installer's rules want it: a short name beside
# each long one, and thanks.exe's version and language, as its VERSIONINFO
# says, so that it is replaced as a versioned file.
execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT}
  -i ${CMAKE_CURRENT_LIST_DIR}/Environment.idt
  -q "UPDATE `File` SET `FileName` = 'THIRD-~1|THIRD-PARTY-NOTICES' WHERE `File` = 'NOTICES'"
  -q "UPDATE `File` SET `Version` = '${MSI_FILE_VERSION}', `Language` = '1033' WHERE `File` = 'thanks.exe'"
  -q "UPDATE `CustomAction` SET `Type` = 51"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepGivenFolder', 'INSTALLDIR', 49)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('TakeGivenFolder', 'GIVEN_INSTALLDIR', 51)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('ShowFolder', 1001)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepGivenFolder', 'INSTALLDIR', 49)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('TakeGivenFolder', 'GIVEN_INSTALLDIR', 51)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  -s "thanks ${MSI_VERSION}" "${MSI_MANUFACTURER}" "${template}" "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)

# The _Validation table that Windows Installer's validation reads, for every
# column of every table now in the database.
get_filename_component(tools ${MSI_MSIBUILD} DIRECTORY)
find_program(MSIINFO msiinfo HINTS ${tools} REQUIRED)
set(VALIDATION_IDT ${work}/_Validation.idt)
include(${CMAKE_CURRENT_LIST_DIR}/validation.cmake)
execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT} -i ${VALIDATION_IDT} COMMAND_ERROR_IS_FATAL ANY)

# Signed last, when a certificate is given: the signature covers the tables.
include(${CMAKE_CURRENT_LIST_DIR}/codesign.cmake)
codesign(${MSI_OUTPUT})
