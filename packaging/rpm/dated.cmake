# Run by CPack on the files it has staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): each dated at SOURCE_DATE_EPOCH. rpmbuild only
# clamps times that are later, so a file that a work tree had kept from
# before the commit would carry its own time into the RPM.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
  if(staged)
    execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${staged} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
