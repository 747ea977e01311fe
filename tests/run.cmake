# The one line, byte for byte, and nothing else, without python3: what a
# distribution's build checks where the table of cases cannot run.
#   cmake -D PROGRAM=FILE [-D LAUNCHER=LIST] [-D WINDOWS=ON] -P run.cmake
set(expected "thanks\n")
if(WINDOWS)
  set(expected "thanks\r\n")
endif()
foreach(args IN ITEMS "" "--help" "-v;extra;*")
  execute_process(COMMAND ${LAUNCHER} ${PROGRAM} ${args} INPUT_FILE ${CMAKE_CURRENT_LIST_FILE}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT out STREQUAL expected OR NOT err STREQUAL "" OR NOT status STREQUAL "0")
    string(HEX "${out}" out_hex)
    message(FATAL_ERROR "with arguments [${args}]: printed [${out}] (hex ${out_hex}), [${err}] on standard"
      " error, status ${status}; expected [thanks] and a newline, nothing else, status 0")
  endif()
endforeach()
