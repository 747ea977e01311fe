#!/usr/bin/env python3
"""Holds the release's pacman packages in DIST to Arch Linux's package
guidelines, where Debian has no namcap to: each package's exact files under
/usr (the licences in /usr/share/licenses/thanks, the manual page
compressed), root's, with their modes; .PKGINFO's fields from the release's
facts and its size the files'; .BUILDINFO's, the build's date the commit's;
.MTREE there; the program for its machine, run (under its emulator); and the
source PKGBUILD as makepkg reads it.

    packaging/arch/packages.py DIST [--key FILE]

A signed release (SHA256SUMS.asc) needs --key, the release's public key,
for makepkg to check the tarball's signature with.
"""

import hashlib
import os
import pwd
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import Check, build_dir, commit_epoch, files, launcher, maintainer, release, table_or_exit  # noqa: E402

FILES = {"usr/bin/thanks": 0o755, "usr/share/man/man1/thanks.1.gz": 0o644,
         "usr/share/licenses/thanks/LICENSE": 0o644, "usr/share/licenses/thanks/THIRD-PARTY-NOTICES": 0o644}
FOLDERS = ["usr", "usr/bin", "usr/share", "usr/share/man", "usr/share/man/man1", "usr/share/licenses",
           "usr/share/licenses/thanks"]


def as_builder(work, argv):
    """ARGV in WORK, its HOME, as makepkg runs: not as root (it refuses),
    but as nobody, whom WORK is given to."""
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        for root, folders, names in os.walk(work):
            for name in [root] + [os.path.join(root, n) for n in folders + names]:
                os.lchown(name, nobody.pw_uid, nobody.pw_gid)
        argv = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"] + argv
    return subprocess.run(argv, cwd=work, capture_output=True, text=True,
                          env=dict(os.environ, HOME=work, GNUPGHOME=os.path.join(work, ".gnupg")))


def verify_sources(check, dist, tarball, work, key):
    """makepkg --verifysource, as a builder whose keyring holds the release's
    public keys: it takes the tarball and its signature, and refuses the
    tarball changed and a signature of other data by the same key."""
    keyring = os.path.join(work, ".gnupg")
    os.mkdir(keyring, 0o700)
    subprocess.run(["gpg", "--batch", "--quiet", "--homedir", keyring, "--import", key], check=True,
                   capture_output=True)
    cases = [("the release's tarball and signature", None, True),
             ("the tarball changed", "tarball", False),
             ("a signature of other data", "signature", False)]
    for what, change, takes in cases:
        for name in (os.path.basename(tarball), os.path.basename(tarball) + ".asc"):
            with open(os.path.join(dist, name), "rb") as f:
                data = f.read()
            if change == "tarball" and not name.endswith(".asc"):
                data = data[:len(data) // 2] + bytes([data[len(data) // 2] ^ 1]) + data[len(data) // 2 + 1:]
            if change == "signature" and name.endswith(".asc"):
                with open(os.path.join(dist, "SHA256SUMS.asc"), "rb") as f:
                    data = f.read()
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        verified = as_builder(work, ["makepkg", "--verifysource", "--noconfirm"])
        if (verified.returncode == 0) != takes:
            check("PKGBUILD", f"makepkg --verifysource, {what}: {'refused' if takes else 'took it'}: "
                  f"{verified.stderr.strip()[-300:]}")


def fields(text):
    found = {}
    for line in text.splitlines():
        key, sep, value = line.partition(" = ")
        if sep and not line.startswith("#"):
            found.setdefault(key.strip(), []).append(value)
    return found


def main(dist, public_key=None):
    check = Check()
    facts = release(build_dir("default"))
    version, epoch = facts["version"], str(commit_epoch())
    for row in table_or_exit().values():
        if not row.get("arch"):
            continue
        name = [n for n in files(row, version) if n.endswith(".pkg.tar.zst")][0]
        path = os.path.join(dist, name)
        listing = subprocess.run(["bsdtar", "-tvf", path], capture_output=True, text=True)
        if listing.returncode:
            check(name, f"bsdtar cannot read it: {listing.stderr.strip()}")
            continue
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["bsdtar", "-xpf", path, "-C", work], check=True)
            seen, modes = [], {}
            for top, dirs, names in os.walk(work):
                for entry in dirs + names:
                    full = os.path.join(top, entry)
                    relative = os.path.relpath(full, work)
                    seen.append(relative)
                    modes[relative] = os.lstat(full).st_mode & 0o7777
            check.exactly(name, seen, list(FILES) + FOLDERS + [".PKGINFO", ".BUILDINFO", ".MTREE"])
            for file, mode in FILES.items():
                if file in modes and modes[file] != mode:
                    check(name, f"{file} has the mode {modes[file]:o}, not {mode:o}")
            for line in listing.stdout.splitlines():
                parts = line.split()
                if parts[2:4] != ["root", "root"]:
                    check(name, f"{parts[-1]} is {parts[2]}:{parts[3]}'s, not root's")
            info = fields(open(os.path.join(work, ".PKGINFO"), encoding="utf-8").read())
            size = sum(os.path.getsize(os.path.join(work, f)) for f in FILES if os.path.exists(os.path.join(work, f)))
            runtime = open(os.path.join(build_dir(row["preset"]), "packaging", "THIRD-PARTY-NOTICES"),
                           encoding="utf-8").read()
            licences = ["MIT"] + [line.split(": ", 1)[1] for line in runtime.splitlines() if line.startswith("Licence: ")]
            for key, wanted in (("pkgname", ["thanks"]), ("pkgbase", ["thanks"]), ("pkgver", [f"{version}-1"]),
                                ("pkgdesc", [facts["summary"]]), ("url", [facts["home"]]), ("arch", [row["arch"]]),
                                ("license", licences), ("packager", [maintainer()]), ("builddate", [epoch]),
                                ("size", [str(size)])):
                check.expect(name, f".PKGINFO's {key}", info.get(key), wanted)
            for key in ("depend", "provides", "conflict", "replaces", "backup"):
                check.expect(name, f".PKGINFO's {key} (a static program needs nothing)", info.get(key), None)
            built = fields(open(os.path.join(work, ".BUILDINFO"), encoding="utf-8").read())
            for key, wanted in (("pkgname", ["thanks"]), ("pkgver", [f"{version}-1"]), ("pkgarch", [row["arch"]]),
                                ("builddate", [epoch]), ("packager", [maintainer()]), ("buildtool", ["makepkg"])):
                check.expect(name, f".BUILDINFO's {key}", built.get(key), wanted)
            program = os.path.join(work, "usr", "bin", "thanks")
            if os.path.exists(program):
                check.elf(name, program, row)
                check.stripped(name, program)
                check.prints(name, b"thanks\n", launcher(row) + [program])
    # The source PKGBUILD, as makepkg reads it.
    tarball = os.path.join(dist, f"thanks-{version}.tar.gz")
    signed = os.path.exists(tarball + ".asc")
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        with open(os.path.join(dist, "PKGBUILD"), "rb") as f, open(os.path.join(work, "PKGBUILD"), "wb") as g:
            g.write(f.read())
        printed = as_builder(work, ["makepkg", "--printsrcinfo"])
        info = {}
        for line in printed.stdout.splitlines():
            key, sep, value = line.strip().partition(" = ")
            if sep:
                info.setdefault(key, []).append(value)
        if printed.returncode:
            check("PKGBUILD", f"makepkg --printsrcinfo: {printed.stderr.strip()}")
        url = f"{facts['download']}/thanks-{version}.tar.gz"
        check.expect("PKGBUILD", "pkgver", info.get("pkgver"), [version])
        # (Without python, ctest would skip the table of cases.)
        check.expect("PKGBUILD", "checkdepends", info.get("checkdepends"), ["python"])
        check.expect("PKGBUILD", "source", info.get("source"), [url] + [url + ".asc"] * signed)
        with open(tarball, "rb") as f:
            check.expect("PKGBUILD", "sha256sums", info.get("sha256sums"),
                         [hashlib.sha256(f.read()).hexdigest()] + ["SKIP"] * signed)
        if signed and not public_key:
            check("PKGBUILD", "a signed release's sources are verified with its public key: give --key FILE")
        elif signed:
            verify_sources(check, dist, tarball, work, public_key)
    return check.report("arch: each pacman package's files, .PKGINFO, .BUILDINFO and program, and the PKGBUILD, hold")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[2] == "--key":
        sys.exit(main(sys.argv[1], sys.argv[3]))
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
