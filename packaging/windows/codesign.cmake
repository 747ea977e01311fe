# Authenticode, when the release manager gives a code-signing certificate:
#   THANKS_CODESIGN_PKCS12         the PKCS#12 file with the certificate and its key
#   THANKS_CODESIGN_PASSWORD_FILE  the file that holds its password
#   THANKS_CODESIGN_TIMESTAMP_URL  an RFC 3161 timestamp server, whose
#                                  countersignature keeps each signature valid
#                                  after the certificate expires
#   THANKS_CODESIGN_NO_TIMESTAMP=1 signs without one, at the source's date,
#                                  for signatures that may die with the
#                                  certificate (tests, say)
#   THANKS_CODESIGN_SIGNATURES     a folder of a release's own signatures
#                                  (packaging/windows/signatures): each file
#                                  is given the signature that the release's
#                                  copy of it carries, and nothing is signed;
#                                  so a rebuild makes a signed release's very
#                                  bytes when it makes what was signed
# Without them nothing is signed. Read by msi.cmake, and run by CPack on the
# files it has staged, before it packs them (CPACK_PRE_BUILD_SCRIPTS).

# codesign(FILE [NAME]): signs FILE in place, SHA-256, timestamped; without a
# timestamp, where that is asked for, at the source's date. Given
# signatures, attaches NAME.sig from there (NAME: FILE's name).
function(codesign file)
  if(DEFINED ENV{THANKS_CODESIGN_SIGNATURES})
    set(name ${ARGV1})
    if(NOT name)
      get_filename_component(name ${file} NAME)
    endif()
    set(signature $ENV{THANKS_CODESIGN_SIGNATURES}/${name}.sig)
    if(NOT EXISTS ${signature})
      return() # the release did not sign it
    endif()
    find_program(OSSLSIGNCODE osslsigncode REQUIRED)
    file(REMOVE ${file}.signed)
    # (It checks the signature against the system's authorities, which a
    # rebuild has no reason to trust; what it writes is compared byte for byte.)
    execute_process(COMMAND ${OSSLSIGNCODE} attach-signature -sigin ${signature} -in ${file} -out ${file}.signed
      OUTPUT_QUIET ERROR_QUIET)
    if(NOT EXISTS ${file}.signed)
      message(FATAL_ERROR "osslsigncode could not attach ${signature} to ${file}")
    endif()
    file(RENAME ${file}.signed ${file})
    return()
  endif()
  if(NOT DEFINED ENV{THANKS_CODESIGN_PKCS12})
    return()
  endif()
  if(NOT DEFINED ENV{THANKS_CODESIGN_PASSWORD_FILE})
    message(FATAL_ERROR "THANKS_CODESIGN_PKCS12 is set, THANKS_CODESIGN_PASSWORD_FILE is not")
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  if(NOT "$ENV{THANKS_CODESIGN_TIMESTAMP_URL}" STREQUAL "")
    set(when -ts $ENV{THANKS_CODESIGN_TIMESTAMP_URL})
  elseif("$ENV{THANKS_CODESIGN_NO_TIMESTAMP}" STREQUAL "1")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      set(when -time $ENV{SOURCE_DATE_EPOCH})
    endif()
  else()
    message(FATAL_ERROR "THANKS_CODESIGN_PKCS12 is set, THANKS_CODESIGN_TIMESTAMP_URL is not: without "
      "a timestamp every signature stops validating the day the certificate expires. Give an RFC 3161 "
      "timestamp server, or set THANKS_CODESIGN_NO_TIMESTAMP=1 to sign without one")
  endif()
  file(REMOVE ${file}.signed)
  execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 $ENV{THANKS_CODESIGN_PKCS12}
      -readpass $ENV{THANKS_CODESIGN_PASSWORD_FILE} -h sha256 -n thanks ${when}
      -in ${file} -out ${file}.signed
    OUTPUT_QUIET RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    file(REMOVE ${file}.signed)
    message(FATAL_ERROR "osslsigncode could not sign ${file}: ${error}")
  endif()
  file(RENAME ${file}.signed ${file})
endfunction()

# Run by CPack: each thanks.exe it has staged, signed once and the same for
# every package, so that the zip and the MSI hold the very same bytes. (Not
# when msi.cmake, which sets MSI_OUTPUT, includes this file for codesign().)
if(CPACK_TEMPORARY_DIRECTORY AND NOT MSI_OUTPUT AND
    (DEFINED ENV{THANKS_CODESIGN_PKCS12} OR DEFINED ENV{THANKS_CODESIGN_SIGNATURES}))
  file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*/thanks.exe)
  foreach(program IN LISTS programs)
    file(SHA256 ${program} unsigned)
    set(signed ${CPACK_THANKS_SIGNED_DIR}/${unsigned}.exe)
    if(NOT EXISTS ${signed})
      file(MAKE_DIRECTORY ${CPACK_THANKS_SIGNED_DIR})
      file(COPY_FILE ${program} ${signed}.new)
      codesign(${signed}.new ${CPACK_PACKAGE_FILE_NAME}.exe)
      file(RENAME ${signed}.new ${signed})
    endif()
    file(COPY_FILE ${signed} ${program})
  endforeach()
endif()
