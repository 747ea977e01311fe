"""makepkg as the Arch channel runs it, for the release's packages and for
publish's keyring package.

makepkg refuses root, so as root it runs as nobody, and otherwise as uid 1
of a user namespace; under fakeroot (which packs the release of a user who
is not root) it runs outside it, with its own. It records its folders in
.BUILDINFO, so it builds in one fixed folder, in a /var/tmp of each build's
own (a mount namespace's), which no other user can reach.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import real_ids  # noqa: E402

# One folder for every build, wherever it is made (.BUILDINFO names it): in
# a /var/tmp of each build's own, which no other process sees.
FOLDER = "/var/tmp/thanks-makepkg"

CONF = """\
# makepkg's settings for the release's packages.
CARCH="{arch}"
CHOST="{triple}"
PKGEXT='.pkg.tar.zst'
SRCEXT='.src.tar.zst'
# One thread, so that the bytes do not depend on the machine.
COMPRESSZST=(zstd -c -z -q -19 -T1 -)
BUILDENV=(!distcc !color !ccache !check !sign)
# The program is stripped already, and its manual page compressed.
OPTIONS=(!strip docs !libtool !staticlibs !emptydirs !zipman purge !debug !lto)
INTEGRITY_CHECK=(sha256)
PACKAGER="{packager}"
BUILDDIR="{folder}/build"
PKGDEST="{folder}/out"
SRCDEST="{folder}/sources"
"""

# In a mount namespace of its own (through a user namespace where the caller
# is not root): a tmpfs over /var/tmp, FOLDER there with the build's files,
# makepkg run in it as a user who is not root (nobody; uid 1 of a namespace
# of its own), the packages copied back.
# Where the caller's /var/tmp is private to it already (THANKS_PRIVATE_TMP=1:
# the rebuild's sandbox, which may make no namespace), makepkg runs there.
SANDBOX = """\
set -e
if [ "${THANKS_PRIVATE_TMP:-}" != 1 ]; then
  mount --make-rprivate /
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
fi
rm -rf "$FOLDER"
mkdir -m 755 "$FOLDER"
cp -Rp "$1/." "$FOLDER"
cd "$FOLDER"
if [ "$(id -u)" != 0 ]; then
  makepkg --config makepkg.conf --nodeps --noconfirm --force
elif [ "$REAL_UID" = 0 ]; then
  chown -R nobody: "$FOLDER"
  setpriv --reuid=nobody --regid=nogroup --clear-groups makepkg --config makepkg.conf --nodeps --noconfirm --force
else
  unshare --map-user=1 --map-group=1 makepkg --config makepkg.conf --nodeps --noconfirm --force
fi
mkdir "$1/out"
cp -p out/* "$1/out/"
"""


def conf(private, **fields):
    """PRIVATE/makepkg.conf, for ARCH and TRIPLE, by PACKAGER."""
    with open(os.path.join(private, "makepkg.conf"), "w", encoding="utf-8") as f:
        f.write(CONF.format(folder=FOLDER, **fields))


def makepkg(private, env):
    """makepkg of the build in PRIVATE (a folder of the caller's alone, with
    makepkg.conf and PKGBUILD), at FOLDER, outside fakeroot: its packages in
    PRIVATE/out."""
    clean = {k: v for k, v in env.items() if k not in ("LD_PRELOAD", "FAKEROOTKEY", "FAKED_MODE")}
    # (PACMAN: no pacman database here, whose installed packages .BUILDINFO
    # would list: none, as pacman -Q would say.)
    clean.update(PATH="/usr/sbin:/usr/bin:/sbin:/bin", LC_ALL="C.UTF-8", TZ="UTC", HOME=FOLDER, PACMAN="true",
                 FOLDER=FOLDER, REAL_UID=str(real_ids()[0]))
    if env.get("THANKS_PRIVATE_TMP") == "1":
        namespaces = []
    else:
        namespaces = ["unshare", "--mount"] if real_ids()[0] == 0 else ["unshare", "--map-root-user", "--mount"]
    done = subprocess.run(namespaces + ["sh", "-c", SANDBOX, "-", private], env=clean, capture_output=True, text=True)
    if done.returncode:
        sys.exit(f"makepkg failed (status {done.returncode}):\n{done.stdout}{done.stderr}")
