# The PackageCode, which names one package's bytes: derived from the built
# database, every table and every stream but the summary (which holds the
# code) and a signature, so that two MSIs that differ anywhere else have two
# codes and the same bytes one.
#   package_code(MSI NAMESPACE OUT)    (msi.cmake includes this)
#   cmake -D MSIINFO=... -D MSI=... -D NAMESPACE=... -P package-code.cmake
#                                      prints the code that MSI's tables give
cmake_policy(VERSION 3.25)
# digests(MSI SUBCOMMAND NAMES... ) appends "NAME=SHA-256" to the caller's
# digests for each of NAMES that msiinfo SUBCOMMAND (export, extract) gives.
function(digests msi subcommand)
  foreach(name IN LISTS ARGN)
    execute_process(COMMAND ${MSIINFO} ${subcommand} ${msi} ${name} OUTPUT_FILE ${work}/part COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${work}/part digest)
    string(APPEND digests " ${name}=${digest}")
  endforeach()
  set(digests "${digests}" PARENT_SCOPE)
endfunction()
function(package_code msi namespace out)
  get_filename_component(work ${msi} DIRECTORY)
  set(work ${work}/package-code)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  set(digests "")
  # Every table, _Validation too, as msiinfo exports it.
  execute_process(COMMAND ${MSIINFO} tables ${msi} OUTPUT_VARIABLE tables COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" tables "${tables}")
  list(FILTER tables EXCLUDE REGEX "^(_SummaryInformation|_ForceCodepage)?$")
  list(SORT tables)
  digests(${msi} export ${tables})
  execute_process(COMMAND ${MSIINFO} streams ${msi} OUTPUT_VARIABLE streams COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" streams "${streams}")
  # (The summary's and signatures' names begin with the character 5.)
  string(ASCII 5 five)
  list(FILTER streams EXCLUDE REGEX "^(${five}.*)?$")
  list(SORT streams)
  digests(${msi} extract ${streams})
  file(REMOVE_RECURSE ${work})
  string(UUID code NAMESPACE ${namespace} NAME "PackageCode${digests}" TYPE SHA1 UPPER)
  set(${out} ${code} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  package_code(${MSI} ${NAMESPACE} code)
  message("{${code}}")
endif()
