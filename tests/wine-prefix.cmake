# Makes the Wine prefix of a build's tests, whole, before any case starts,
# and leaves a server running in it for them (wine/stop ends it).
#   cmake -D WINE_ENV=... -D WINE=... -D WINESERVER=... -D PREFIX=...
#         -D TEMPLATE=.../wine-env.in -P wine-prefix.cmake
# wineboot returns while the services it started are still writing the
# prefix; the server's end (wineserver -w) is when the prefix is complete.
#
# A new prefix is the same for every build with this Wine (its version and
# wine.inf, which Wine itself compares to know a prefix current) and this
# environment (wine-env.in): made once, it is kept in the user's cache
# (THANKS_WINE_CACHE, or thanks/wine in XDG_CACHE_HOME or ~/.cache) and
# copied into each build, one build making it while the others wait. The
# copy links the programs and libraries, which nothing writes, and copies
# the rest: Wine writes the registry in place where a file has two links.
execute_process(COMMAND ${WINE} --version OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# copy(FROM TO RESULT): TO, a copy of the prefix FROM, made as above (or
# copied whole where the two are on different file systems).
function(copy from to result)
  file(REMOVE_RECURSE ${to})
  execute_process(COMMAND sh -c [[
    { cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2" && cp -a "$1" "$2"; }; } &&
      find "$2" -type f ! -name '*.dll' ! -name '*.exe' ! -name '*.sys' ! -name '*.drv' ! -name '*.ocx' \
        ! -name '*.cpl' ! -name '*.acm' ! -name '*.ax' ! -name '*.tlb' ! -name '*.nls' ! -name '*.ttf' \
        -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f" || exit 1; done' - {} +]]
    - ${from} ${to} RESULT_VARIABLE failed)
  set(${result} ${failed} PARENT_SCOPE)
endfunction()

set(cache "")
find_file(wine_inf wine.inf PATHS /usr/share/wine /usr/local/share/wine NO_DEFAULT_PATH)
if(wine_inf AND TEMPLATE)
  if(DEFINED ENV{THANKS_WINE_CACHE})
    set(root $ENV{THANKS_WINE_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(root $ENV{XDG_CACHE_HOME}/thanks/wine)
  elseif(DEFINED ENV{HOME})
    set(root $ENV{HOME}/.cache/thanks/wine)
  endif()
  file(TIMESTAMP ${wine_inf} stamp "%s" UTC)
  file(SHA256 ${TEMPLATE} environment)
  string(SHA256 key "${version} ${stamp} ${environment}")
  string(SUBSTRING ${key} 0 16 key)
  if(root)
    set(cache ${root}/${key})
    file(MAKE_DIRECTORY ${root})
    # One build makes it; the others wait, then copy it.
    file(LOCK ${root}/${key}.lock GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE locked)
    if(locked)
      message(WARNING "${root}/${key}.lock: ${locked}: the prefix is made without the cache")
      set(cache "")
    endif()
  endif()
endif()

# start(): one server that stays for every case. Debian's wineserver leaves
# the moment its last client has (-p0), and a client that connects just then
# is reset ("wine client error:0: recvmsg: Connection reset by peer"). It
# keeps its descriptors, so not ctest's pipes.
macro(start)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -p
    RESULT_VARIABLE failed OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(failed)
    message(FATAL_ERROR "${version}: wineserver -p in ${PREFIX} ended with ${failed}")
  endif()
  return()
endmacro()

# No server of an earlier run may write into the new prefix.
execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -w)
if(cache AND EXISTS ${cache}/system.reg)
  copy(${cache} ${PREFIX} failed)
  file(READ ${PREFIX}/.update-timestamp current)
  string(STRIP "${current}" current)
  if(NOT failed AND current STREQUAL stamp)
    start()
  endif()
  message(WARNING "${cache}: copying the kept prefix failed (${failed}), or it is not current: made anew")
endif()
foreach(attempt 1 2)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -w)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${WINE_ENV} ${WINE} wineboot --init
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  execute_process(COMMAND ${WINE_ENV} ${WINESERVER} -w)
  if(NOT failed AND EXISTS ${PREFIX}/system.reg AND EXISTS ${PREFIX}/drive_c/windows/system32/cmd.exe)
    if(cache)
      # Kept whole or not at all: copied beside it, then renamed into place.
      string(RANDOM LENGTH 8 partial)
      copy(${PREFIX} ${cache}.${partial} failed)
      file(REMOVE_RECURSE ${cache})
      if(NOT failed)
        file(RENAME ${cache}.${partial} ${cache} RESULT failed)
      endif()
      file(REMOVE_RECURSE ${cache}.${partial})
    endif()
    start()
  endif()
  if(NOT failed)
    set(failed "an incomplete prefix")
  endif()
  string(STRIP "${log}" log)
  message(WARNING "${version}: wineboot --init, attempt ${attempt} of 2, "
    "ended with ${failed} in ${PREFIX}. It said:\n${log}")
endforeach()
message(FATAL_ERROR "${version} could not make the Wine prefix ${PREFIX}")
