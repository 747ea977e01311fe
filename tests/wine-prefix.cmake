# Makes the Wine prefix of a build's tests, whole, before any case starts,
# and leaves a server running in it for them (wine/stop ends it).
#   cmake -D WINE_ENV=... -D WINE=... -D WINESERVER=... -D PREFIX=... -P wine-prefix.cmake
# wineboot returns while the services it started are still writing the
# prefix; the server's end (wineserver -w) is when the prefix is complete.
execute_process(COMMAND ${WINE} --version OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(attempt 1 2)
  # No server of an earlier run may write into the new prefix.
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -w)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${WINE_ENV} ${WINE} wineboot --init
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -w)
  if(NOT failed AND EXISTS ${PREFIX}/system.reg AND EXISTS ${PREFIX}/drive_c/windows/system32/cmd.exe)
    # Debian's wineserver leaves the moment its last client has (-p0), and a
    # client that connects just then is reset ("wine client error:0: recvmsg:
    # Connection reset by peer"): one server that stays (-p) serves every case.
    # It keeps its descriptors, so not ctest's pipes.
    execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -p
      RESULT_VARIABLE failed OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    if(failed)
      message(FATAL_ERROR "${version}: wineserver -p in ${PREFIX} ended with ${failed}")
    endif()
    return()
  endif()
  if(NOT failed)
    set(failed "an incomplete prefix")
  endif()
  string(STRIP "${log}" log)
  message(WARNING "${version}: wineboot --init, attempt ${attempt} of 2, "
    "ended with ${failed} in ${PREFIX}. It said:\n${log}")
endforeach()
message(FATAL_ERROR "${version} could not make the Wine prefix ${PREFIX}")
