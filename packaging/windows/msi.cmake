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
  foreach(name UPGRADE_CODE OTHER_UPGRADE_CODES FILE_VERSION ARCH MANUFACTURER HOME DESCRIPTION SCOOP_BUCKET WIXL
      MSIBUILD FAKETIME)
    set(MSI_${name} ${CPACK_THANKS_MSI_${name}})
  endforeach()
  set(CPACK_EXTERNAL_BUILT_PACKAGES ${MSI_OUTPUT})
endif()
foreach(name PROGRAM LICENSE NOTICES OUTPUT VERSION UPGRADE_CODE OTHER_UPGRADE_CODES FILE_VERSION ARCH MANUFACTURER
    HOME DESCRIPTION SCOOP_BUCKET WIXL MSIBUILD FAKETIME)
  if(NOT MSI_${name})
    message(FATAL_ERROR "msi.cmake: MSI_${name} is not set")
  endif()
endforeach()

# Windows Installer keys on these. The UpgradeCode names the product of one
# architecture for ever; the ProductCode of a version is derived from it, so
# one version and architecture always gets the same one, and another never
# does. The PackageCode is derived from the finished tables
# (package-code.cmake, below).
string(UUID product_code NAMESPACE ${MSI_UPGRADE_CODE} NAME "ProductCode ${MSI_VERSION}" TYPE SHA1 UPPER)
# The other architecture's product, as this one's: a version up to this one
# (this one too) is replaced, so that one entry and one PATH entry remain;
# a newer one refuses this, as MajorUpgrade refuses an older one of this
# architecture, with the same message.
set(downgrade_message "A newer version of thanks is already installed.")
set(other_architectures "")
set(other_rows "")
string(REPLACE "," ";" other_codes "${MSI_OTHER_UPGRADE_CODES}")
foreach(code IN LISTS other_codes)
  string(APPEND other_architectures "    <Upgrade Id=\"${code}\">
      <UpgradeVersion Minimum=\"0.0.0\" IncludeMinimum=\"yes\" Maximum=\"${MSI_VERSION}\" IncludeMaximum=\"yes\"
                      Property=\"THANKS_OTHER_ARCHITECTURE\"/>
      <UpgradeVersion Minimum=\"${MSI_VERSION}\" IncludeMinimum=\"no\" OnlyDetect=\"yes\"
                      Property=\"THANKS_NEWER_OTHER_ARCHITECTURE\"/>
    </Upgrade>\n")
  # wixl leaves out IncludeMaximum's bit (512): the row again, with it. The
  # attributes are part of the row's key, so it goes and comes back.
  list(APPEND other_rows
    -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'THANKS_OTHER_ARCHITECTURE' AND `UpgradeCode` = '{${code}}'"
    -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${code}}', '0.0.0', '${MSI_VERSION}', 768, 'THANKS_OTHER_ARCHITECTURE')")
endforeach()
# The refusal's message says how else to install: for one user alone.
set(per_user_message "thanks installs for every user, which needs an administrator. For yourself alone: unpack the zip, or winget install --scope user TheThanksDevelopers.thanks, or scoop bucket add thanks ${MSI_SCOOP_BUCKET} then scoop install thanks")
string(LENGTH "${per_user_message}" length)
if(length GREATER 255)
  message(FATAL_ERROR "msi.cmake: the per-user refusal is ${length} characters, and LaunchCondition holds 255")
endif()
# A component keeps its code while its files keep their place.
string(UUID component_code NAMESPACE ${MSI_UPGRADE_CODE} NAME "Component Program" TYPE SHA1 UPPER)
string(UUID folder_code NAMESPACE ${MSI_UPGRADE_CODE} NAME "Component Folder" TYPE SHA1 UPPER)
if(MSI_ARCH STREQUAL "x64")
  set(program_files ProgramFiles64Folder)
  set(other_program_files ProgramFilesFolder)
  set(win64 yes)
  set(template "x64;1033")
  # Where 1.0.0, for x64, kept the folder.
  set(search_64 "<RegistrySearch Id=\"RememberedFolder64\" Root=\"HKLM\" Key=\"Software\\thanks\" Name=\"InstallDir\"
                      Type=\"raw\" Win64=\"yes\"/>")
else()
  set(program_files ProgramFilesFolder)
  set(other_program_files ProgramFiles64Folder)
  set(win64 no)
  set(template "Intel;1033")
  set(search_64 "")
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
# libfaketime preloaded as the faketime wrapper (MSI_FAKETIME, whose package
# holds it) preloads it, but without the wrapper's semaphore, named by its
# process id: a run that is killed leaves it behind, and a later one that
# gets the same id fails ("faketime: sem_open: File exists").
set(at_source_date ${CMAKE_COMMAND} -E env TZ=UTC "FAKETIME=${now}" "LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1")

file(REMOVE ${MSI_OUTPUT})
execute_process(COMMAND ${at_source_date} ${MSI_WIXL} -a ${MSI_ARCH} -o ${MSI_OUTPUT} thanks.wxs
  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(tools ${MSI_MSIBUILD} DIRECTORY)
find_program(MSIINFO msiinfo HINTS ${tools} REQUIRED)
# The folder is a secure property too, as the Upgrade properties that wixl
# lists are: an administrator's consent to a standard user's install passes
# only those to the installing side (winget --location).
execute_process(COMMAND ${MSIINFO} export ${MSI_OUTPUT} Property OUTPUT_VARIABLE properties COMMAND_ERROR_IS_FATAL ANY)
if(NOT properties MATCHES "\nSecureCustomProperties\t([^\n]*)")
  message(FATAL_ERROR "msi.cmake: wixl wrote no SecureCustomProperties")
endif()
set(secure "${CMAKE_MATCH_1};INSTALLDIR;GIVEN_INSTALLDIR")
# wixl has no Environment table: import one that appends the install folder
# to the system PATH (* system, = set on install, - removed on uninstall,
# [~]; after the value there is), with the actions that write and remove it
# at their standard places.
# The File table as Windows Installer's rules want it: a short name beside
# each long one, and thanks.exe's version and language, as its VERSIONINFO
# says, so that it is replaced as a versioned file.
execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT}
  -i ${CMAKE_CURRENT_LIST_DIR}/Environment.idt
  -q "UPDATE `File` SET `FileName` = 'THIRD-~1|THIRD-PARTY-NOTICES' WHERE `File` = 'NOTICES'"
  -q "UPDATE `File` SET `Version` = '${MSI_FILE_VERSION}', `Language` = '1033' WHERE `File` = 'thanks.exe'"
  -q "UPDATE `CustomAction` SET `Type` = 51"
  -q "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'"
  # Windows Installer allows a file hash only for an unversioned file.
  -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'thanks.exe'"
  ${other_rows}
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepGivenFolder', 'INSTALLDIR', 49)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetOtherDefault', 51)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ForgetOtherDefault', 'NOT Installed AND INSTALLDIR ~= OTHER_DEFAULT', 52)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('TakeGivenFolder', 'GIVEN_INSTALLDIR', 53)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('ShowFolder', 1001)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepGivenFolder', 'INSTALLDIR', 49)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('SetOtherDefault', 51)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('ForgetOtherDefault', 'NOT Installed AND INSTALLDIR ~= OTHER_DEFAULT', 52)"
  -q "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('TakeGivenFolder', 'GIVEN_INSTALLDIR', 53)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  COMMAND_ERROR_IS_FATAL ANY)

# The tables that wixl makes and leaves empty go; then the _Validation table
# that Windows Installer's validation reads, for every column of every table
# left.
include(${CMAKE_CURRENT_LIST_DIR}/msi-tables.cmake)
msi_tables(${MSI_OUTPUT} tables)
set(drops "")
foreach(table IN LISTS tables)
  execute_process(COMMAND ${MSIINFO} export ${MSI_OUTPUT} ${table} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  if(NOT text MATCHES "^[^\n]*\n[^\n]*\n[^\n]*\n.")
    list(APPEND drops -q "DROP TABLE `${table}`")
  endif()
endforeach()
if(drops)
  execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT} ${drops} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(VALIDATION_IDT ${work}/_Validation.idt)
include(${CMAKE_CURRENT_LIST_DIR}/validation.cmake)
execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT} -i ${VALIDATION_IDT} COMMAND_ERROR_IS_FATAL ANY)

# Then the summary, with the package code that the finished tables give in
# place of the random one that wixl writes.
include(${CMAKE_CURRENT_LIST_DIR}/package-code.cmake)
package_code(${MSI_OUTPUT} ${MSI_UPGRADE_CODE} package_code)
execute_process(COMMAND ${at_source_date} ${MSI_MSIBUILD} ${MSI_OUTPUT}
  -s "thanks ${MSI_VERSION}" "${MSI_MANUFACTURER}" "${template}" "{${package_code}}" COMMAND_ERROR_IS_FATAL ANY)

# Signed last, when a certificate is given: the signature covers the tables.
include(${CMAKE_CURRENT_LIST_DIR}/codesign.cmake)
codesign(${MSI_OUTPUT})
