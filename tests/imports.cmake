# Fails unless every DLL that PROGRAM imports is one of ALLOWED.
#   cmake -D OBJDUMP=... -D PROGRAM=... -D "ALLOWED=A.dll;B.dll" -P imports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
message("${PROGRAM} imports: ${imports}")
if(NOT imports)
  message(FATAL_ERROR "no imports found: is this a PE image?")
endif()

string(TOLOWER "${ALLOWED}" allowed) # Windows matches DLL names without case
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" name)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "imports ${dll}, which a bare Windows does not have "
      "(allowed: ${ALLOWED})")
  endif()
endforeach()
