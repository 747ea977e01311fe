# Sourced by tools/check, tools/release and tools/check-reproducible.
#   step NAME COMMAND...     runs COMMAND, its output shown as it comes
#   quietly NAME COMMAND...  runs COMMAND, its output kept for a failure
# When COMMAND fails, either says which step failed, shows its first failures
# and the end of its output, then ends the script with COMMAND's status.

run_step() { # run_step SHOW NAME COMMAND...
  show=$1 name=$2
  shift 2
  log=$(mktemp "${TMPDIR:-/tmp}/step.XXXXXX")
  if [ "$show" = yes ]; then
    { status=0; "$@" 2>&1 || status=$?; echo "$status" >"$log.status"; } | tee "$log"
  else
    status=0
    "$@" >"$log" 2>&1 || status=$?
    echo "$status" >"$log.status"
  fi
  status=$(cat "$log.status")
  if [ "$status" -ne 0 ]; then
    {
      echo "FAILED: $name (exit status $status)."
      # A test's own words come long before a test run's summary.
      if grep -q -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log"; then
        echo "Its first failures:"
        grep -n -m 20 -A 6 -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log" | sed 's/^/  | /'
      fi
      echo "The end of its output:"
      tail -n 40 "$log" | sed 's/^/  | /'
    } >&2
    rm -f "$log" "$log.status"
    exit "$status"
  fi
  rm -f "$log" "$log.status"
}
step() { run_step yes "$@"; }
quietly() { run_step no "$@"; }
