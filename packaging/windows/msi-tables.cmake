# msi_tables(MSI OUT): the names of MSI's tables, sorted, those of the
# database itself (_Validation and the like) left out.
function(msi_tables msi out)
  execute_process(COMMAND ${MSIINFO} tables ${msi} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" text "${text}")
  list(FILTER text EXCLUDE REGEX "^(_.*)?$")
  list(SORT text)
  set(${out} ${text} PARENT_SCOPE)
endfunction()
