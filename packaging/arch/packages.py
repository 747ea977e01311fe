#!/usr/bin/env python3
"""Holds the release's pacman packages in DIST to Arch Linux's package
guidelines, where Debian has no namcap to: each package's exact files under
/usr (the licences in /usr/share/licenses/thanks, the manual page
compressed), root's, with their modes; .PKGINFO's fields from the release's
facts and its size the files'; .BUILDINFO's, the build's date the commit's;
.MTREE there; the program for its machine, run (under its emulator); and the
source PKGBUILD as makepkg reads it.

    packaging/arch/packages.py DIST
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


def fields(text):
    found = {}
    for line in text.splitlines():
        key, sep, value = line.partition(" = ")
        if sep and not line.startswith("#"):
            found.setdefault(key.strip(), []).append(value)
    return found


def main(dist):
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
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        with open(os.path.join(dist, "PKGBUILD"), "rb") as f, open(os.path.join(work, "PKGBUILD"), "wb") as g:
            g.write(f.read())
        argv = ["makepkg", "--printsrcinfo"]
        if os.getuid() == 0:
            # (makepkg refuses root.)
            nobody = pwd.getpwnam("nobody")
            os.chown(work, nobody.pw_uid, nobody.pw_gid)
            argv = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"] + argv
        printed = subprocess.run(argv, cwd=work, capture_output=True, text=True, env=dict(os.environ, HOME=work))
        info = {}
        for line in printed.stdout.splitlines():
            key, sep, value = line.strip().partition(" = ")
            if sep:
                info.setdefault(key, []).append(value)
        if printed.returncode:
            check("PKGBUILD", f"makepkg --printsrcinfo: {printed.stderr.strip()}")
        check.expect("PKGBUILD", "pkgver", info.get("pkgver"), [version])
        check.expect("PKGBUILD", "source", info.get("source"), [f"{facts['download']}/thanks-{version}.tar.gz"])
        with open(tarball, "rb") as f:
            check.expect("PKGBUILD", "sha256sums", info.get("sha256sums"), [hashlib.sha256(f.read()).hexdigest()])
    return check.report("arch: each pacman package's files, .PKGINFO, .BUILDINFO and program, and the PKGBUILD, hold")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:][0]))
