# shellcheck shell=sh
# What the tools share; sourced by each of them after cd to the project's root.
#   step NAME COMMAND...     runs COMMAND, its output shown as it comes, then
#                            its wall time
#   quietly NAME COMMAND...  runs COMMAND, its output kept for a failure, then
#                            its wall time
#   presets KIND             the presets of KIND (workflow, package), by name
#   packages DIR             the package files that CPack left in DIR
#   thanks_version           the version of HEAD's project(); refuses when
#                            the working tree says another
#   download_url, maintainer tools/facts download, tools/facts maintainer
#   assemble DIST TREE COMMIT EPOCH  the release in DIST, from the packages of
#                            TREE/build/* and the source tarball in DIST,
#                            with SHA256SUMS and what attests to it
#   packing COMMAND...       COMMAND as root, or as fakeroot pretends: what
#                            CPack and rpmbuild pack records its packer's
#                            ids, and a release is the same whoever makes it
#   source_tarball OUT BUILD the source tarball: HEAD's tree, and what each
#                            channel adds from BUILD/packaging (channel.json's
#                            "tarball": the filled-in thanks.spec, which
#                            rpmbuild -ta looks for), under thanks-VERSION/
#   fault MESSAGE            a check's failure: printed as FAIL MESSAGE, and
#                            $status, 0 until then, becomes 1
#   throwaway_key NAME EXPIRY [ALGORITHM [GPG-OPTION]]  a new signing key in
#                            GNUPGHOME, for a test (rsa3072 unless told): its
#                            fingerprint
#   test_keys WORK           the release rehearsal's throwaway keys
#                            (tools/check-signing, in THANKS_TEST_KEYS): a
#                            private copy of their GNUPGHOME in WORK,
#                            exported, and $release_key, $index_key,
#                            $provenance_key, $keys_public (the release
#                            key's public part, a file)
#   signed_sums FOLDER KEY   FOLDER's SHA256SUMS made anew over its files,
#                            and SHA256SUMS.asc, signed by KEY
#   changed FILE COPY        COPY is FILE with one byte, in its middle, flipped
#   doc_block FILE HEADING N [LANGUAGE]  the Nth block of LANGUAGE (sh unless
#                            told) in the document's section under the line
#                            HEADING, which runs to the next heading of its
#                            level or above: the lines that the checks run
#                            as written
#   serve DIR LOG            a web server of DIR on the loopback address, in
#                            the background: sets $server (its pid) and
#                            $address (http://127.0.0.1:PORT)
#   debian_chroot SUITE ROOT PACKAGES   a minimal Debian SUITE in ROOT, with
#                            PACKAGES (comma-separated) and /proc, /sys, /dev
#   leave_chroot ROOT        its processes ended and its mounts undone
#   umask 022 is set here: the .deb's outer ar archive records its members'
#   modes, and a release must not depend on the caller's umask.
# When a step's COMMAND fails, it says which step failed, shows the first
# failures and the end of its output, then ends the script with that status.
umask 022

run_step() { # run_step SHOW NAME COMMAND...
  show=$1 name=$2
  shift 2
  # A folder of its own, which no other user can enter: what the step
  # printed, and its status.
  logs=$(mktemp -d "${TMPDIR:-/tmp}/step.XXXXXX")
  log=$logs/output
  began=$(date +%s)
  if [ "$show" = yes ]; then
    { step_status=0; "$@" 2>&1 || step_status=$?; echo "$step_status" >"$logs/status"; } | tee "$log"
  else
    step_status=0
    "$@" >"$log" 2>&1 || step_status=$?
    echo "$step_status" >"$logs/status"
  fi
  step_status=$(cat "$logs/status")
  if [ "$step_status" -ne 0 ]; then
    {
      echo "FAILED: $name (exit status $step_status, $(($(date +%s) - began)) s)."
      # A test's own words come long before a test run's summary.
      if grep -q -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log"; then
        echo "Its first failures:"
        grep -n -m 20 -A 6 -E '(FAIL|CMake Error|CMake Warning|\*\*\*Failed)' "$log" | sed 's/^/  | /'
      fi
      echo "The end of its output:"
      tail -n 40 "$log" | sed 's/^/  | /'
    } >&2
    rm -rf "$logs"
    exit "$step_status"
  fi
  rm -rf "$logs"
  echo "$name: $(($(date +%s) - began)) s"
}
# shellcheck disable=SC2034 # the sourcing script reads it
status=0
# shellcheck disable=SC2034
fault() { echo "FAIL $*"; status=1; }

step() { run_step yes "$@"; }
quietly() { run_step no "$@"; }

source_tarball() { # source_tarball OUT BUILD
  out=$1 build=$2
  set --
  for name in $(tools/facts tarball); do set -- "$@" --add-file="$build/packaging/$name"; done
  # Modes and times from the commit alone, and no name or time in the gzip header.
  git -c tar.umask=022 archive --format=tar --prefix="thanks-$(thanks_version)/" "$@" HEAD | gzip -9n >"$out"
}

packing() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else fakeroot -- "$@"; fi
}

presets() { # presets KIND
  cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

channels() { # channels [PART]: the release's channels, in order; those with PART, if named
  for channel in $(tools/facts channels); do
    [ -z "${1:-}" ] || [ -e "packaging/$channel/$1" ] || continue
    echo "$channel"
  done
}

packages() { # packages DIR: the release's files that DIR, build/PRESET, holds (the channels' names of its target's)
  for name in $(tools/facts files "${1##*/}"); do
    [ ! -f "$1/$name" ] || echo "$1/$name"
  done
}

download_url() {
  tools/facts download
}
maintainer() {
  tools/facts maintainer
}
thanks_version() {
  committed=$(tools/facts --head version) && working=$(tools/facts version) || exit 1
  if [ "$committed" != "$working" ]; then
    echo "the working tree's CMakeLists.txt says version $working, HEAD's says $committed:" \
      "a release is made of HEAD, so commit the new version first" >&2
    exit 1
  fi
  echo "$committed"
}

assemble() { # assemble DIST TREE COMMIT EPOCH
  # The packages of TREE's build trees into DIST, beside its source tarball;
  # then each channel's own part, in the list's order (the source RPM and
  # the RPMs' signatures, made before anything hashes them; the manifests;
  # the SBOM); then SHA256SUMS over them all, and each channel's attest
  # part (the provenance, whose subjects are SHA256SUMS' files).
  for preset in $(presets package); do
    packages "$2/build/$preset" | while read -r file; do cp "$file" "$1"; done
  done
  for channel in $(channels release); do
    quietly "the $channel channel's part" packing env THANKS_COMMIT="$3" SOURCE_DATE_EPOCH="$4" \
        "packaging/$channel/release" "$1" "$2"
  done
  beside=$(tools/facts beside)
  # shellcheck disable=SC2086 # one name a word
  (cd "$1" && rm -f SHA256SUMS ./*.asc $beside && sha256sum -- * >SHA256SUMS)
  for channel in $(channels attest); do
    quietly "the $channel channel's attestation" env THANKS_COMMIT="$3" SOURCE_DATE_EPOCH="$4" \
        "packaging/$channel/attest" "$1" "$2"
  done
}

throwaway_key() { # throwaway_key NAME EXPIRY [ALGORITHM [GPG-OPTION]]
  # A signing key for a test, in GNUPGHOME, by fingerprint.
  gpg --batch --quiet --passphrase '' ${4:+"$4"} --quick-gen-key "thanks $1 <$1@example.org>" "${3:-rsa3072}" \
    sign "$2" 2>/dev/null
  gpg --batch --with-colons --list-secret-keys "<$1@example.org>" 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}'
}

test_keys() { # test_keys WORK
  [ -f "${THANKS_TEST_KEYS:-}/keys.env" ] || {
    echo "no release rehearsal's keys (THANKS_TEST_KEYS): tools/check --release makes them, with tools/check-signing" >&2
    exit 1
  }
  # (Not the agent's sockets: a copy of its own, which it may stop.)
  mkdir -m 700 "$1/gnupg"
  (cd "$THANKS_TEST_KEYS/gnupg" && tar --exclude='S.*' -cf - .) | tar -xf - -C "$1/gnupg"
  export GNUPGHOME=$1/gnupg
  # shellcheck disable=SC2034 # the caller reads them
  release_key=$(sed -n 's/^release_key=//p' "$THANKS_TEST_KEYS/keys.env")
  # shellcheck disable=SC2034
  index_key=$(sed -n 's/^index_key=//p' "$THANKS_TEST_KEYS/keys.env")
  # shellcheck disable=SC2034
  provenance_key=$(sed -n 's/^provenance_key=//p' "$THANKS_TEST_KEYS/keys.env")
  # shellcheck disable=SC2034
  keys_public=$THANKS_TEST_KEYS/public.asc
}

signed_sums() { # signed_sums FOLDER KEY
  (cd "$1" && rm -f SHA256SUMS SHA256SUMS.asc && sha256sum -- * >SHA256SUMS)
  gpg --batch --yes --local-user "$2" --armor --detach-sign --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}

doc_block() { # doc_block FILE HEADING N [LANGUAGE]
  awk -v heading="$2" -v n="$3" -v lang="${4:-sh}" '
    /^#+ / { level = index($0, " ") - 1
             if (within && level <= depth) exit
             if ($0 == heading) { within = 1; depth = level; next } }
    !within { next }
    /^```/ { if (inside) { inside = 0; next } if ($0 == "```" lang) inside = (++seen == n); next }
    inside' "$1"
}

changed() { # changed FILE COPY
  cp "$1" "$2"
  at=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$at" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %o $((byte ^ 1)))" | dd of="$2" bs=1 seek="$at" conv=notrunc status=none
}

serve() { # serve DIR LOG
  # (LOG made first: the server opens it only once it runs, and a read of
  # it before then would fail, and stop a caller under set -e.)
  : >"$2"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >>"$2" 2>&1 &
  # shellcheck disable=SC2034 # the caller stops it
  server=$!
  # (A name of its own, so as not to take a caller's.)
  served_port=""
  for _ in $(seq 100); do
    served_port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$2")
    [ -z "$served_port" ] || break
    sleep 0.1
  done
  [ -n "$served_port" ] || { echo "the server did not start: $(cat "$2")" >&2; exit 1; }
  # shellcheck disable=SC2034 # the caller reads it
  address=http://127.0.0.1:$served_port
  export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
}

debian_chroot() { # debian_chroot SUITE ROOT PACKAGES
  # shellcheck disable=SC2086 # no mirror, or one URL
  quietly "debootstrap $1" debootstrap --variant=minbase --include="$3" "$1" "$2" ${DEBIAN_MIRROR:-}
  # Its root a mount of its own, as a container's is: a mount namespace in it
  # (tools/check-distribution) can then keep its mounts to itself.
  mount --bind "$2" "$2"
  mount -t proc proc "$2/proc"
  mount --rbind /sys "$2/sys" && mount --make-rslave "$2/sys"
  mount --rbind /dev "$2/dev" && mount --make-rslave "$2/dev"
  cp /etc/resolv.conf "$2/etc/resolv.conf"
  # A machine for one check: dpkg need not sync each file it unpacks to disk.
  echo force-unsafe-io >"$2/etc/dpkg/dpkg.cfg.d/thanks-unsafe-io"
}
leave_chroot() { # leave_chroot ROOT: every process rooted there killed, and gone; its mounts undone
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    left=""
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/root" 2>/dev/null)" = "$1" ] || continue
      kill -9 "${proc#/proc/}" 2>/dev/null || true
      left=yes
    done
    [ -n "$left" ] || break
    sleep 0.1
  done
  for fs in dev sys proc; do
    if mountpoint -q "$1/$fs"; then umount -R "$1/$fs"; fi
  done
  if mountpoint -q "$1"; then umount "$1"; fi
}
