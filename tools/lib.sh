# shellcheck shell=sh
# What the tools share; sourced by each of them after cd to the project's root.
#   step NAME COMMAND...     runs COMMAND, its output shown as it comes
#   quietly NAME COMMAND...  runs COMMAND, its output kept for a failure
#   presets KIND             the presets of KIND (workflow, package), by name
#   packages DIR             the package files that CPack left in DIR
#   thanks_version           the version of HEAD's project(); refuses when
#                            the working tree says another
#   fault MESSAGE            a check's failure: printed as FAIL MESSAGE, and
#                            $status, 0 until then, becomes 1
#   umask 022 is set here: the .deb's outer ar archive records its members'
#   modes, and a release must not depend on the caller's umask.
# When a step's COMMAND fails, it says which step failed, shows the first
# failures and the end of its output, then ends the script with that status.
umask 022

run_step() { # run_step SHOW NAME COMMAND...
  show=$1 name=$2
  shift 2
  log=$(mktemp "${TMPDIR:-/tmp}/step.XXXXXX")
  if [ "$show" = yes ]; then
    { step_status=0; "$@" 2>&1 || step_status=$?; echo "$step_status" >"$log.status"; } | tee "$log"
  else
    step_status=0
    "$@" >"$log" 2>&1 || step_status=$?
    echo "$step_status" >"$log.status"
  fi
  step_status=$(cat "$log.status")
  if [ "$step_status" -ne 0 ]; then
    {
      echo "FAILED: $name (exit status $step_status)."
      # A test's own words come long before a test run's summary.
      if grep -q -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log"; then
        echo "Its first failures:"
        grep -n -m 20 -A 6 -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log" | sed 's/^/  | /'
      fi
      echo "The end of its output:"
      tail -n 40 "$log" | sed 's/^/  | /'
    } >&2
    rm -f "$log" "$log.status"
    exit "$step_status"
  fi
  rm -f "$log" "$log.status"
}
# shellcheck disable=SC2034 # the sourcing script reads it
status=0
# shellcheck disable=SC2034
fault() { echo "FAIL $*"; status=1; }

step() { run_step yes "$@"; }
quietly() { run_step no "$@"; }

presets() { # presets KIND
  cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

packages() { # packages DIR
  find "$1" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \
    -o -name '*.msi' -o -name '*.rpm' \)
}

project_version() { # project_version CMAKELISTS_TEXT
  printf '%s\n' "$1" | sed -n 's/^  VERSION \([0-9.]*\)$/\1/p'
}
thanks_version() {
  committed=$(project_version "$(git show HEAD:CMakeLists.txt)")
  working=$(project_version "$(cat CMakeLists.txt)")
  if [ "$committed" != "$working" ]; then
    echo "the working tree's CMakeLists.txt says version $working, HEAD's says $committed:" \
      "a release is made of HEAD, so commit the new version first" >&2
    exit 1
  fi
  echo "$committed"
}
