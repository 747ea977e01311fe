#!/usr/bin/env python3
"""Hold a package's THIRD-PARTY-NOTICES to what the toolchain links in.

    check-notices.py [--current ARCH] WHERE NOTICES COMPILER ARCHIVE=SOURCE...

For each ARCHIVE that COMPILER (a command, with the build's flags) links,
asked of the compiler and dpkg, not of the linker's map that the notices
come from: the package that owns it, and the source package that its code is
of (SOURCE, a pattern: the package's own source, or for a cross package the
one entry of its Built-Using that matches). The notices must have a section
for that source at that version, listing ARCHIVE under the owning package
and in no other section, whose copyright text is the owning package's; GCC's
section must carry the GCC Runtime Library Exception. Faults are printed as
"FAIL WHERE: ...".

With --current ARCH (Debian's name of the target's architecture), each
source must be at the version that the host's own g++ links, which is the
archive's current one: a security update left out fails. The one exception
is a target built with its cross toolchain's own runtime because the
archive has no package of the host's version for ARCH (tools/setup installs
it wherever the archive has it); that is said, with both versions.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import Faults  # noqa: E402

RULE = "=" * 78


def sections(text):
    """{(source, version): (linked {package: [files]}, copyright text)}"""
    parts = text.split(f"\n{RULE}\n")
    found = {}
    for header, body in zip(parts[1::2], parts[2::2]):
        lines = header.splitlines()
        if not lines[0].startswith("The text of "):
            source, version = lines[0].split(" ", 1)
            linked = next((line for line in lines if line.startswith("Linked in: ")), "Linked in: ")
            packages = {m.group(1): m.group(2).split(", ")
                        for m in re.finditer(r"([^ ;]+) \(([^)]*)\)", linked[len("Linked in: "):])}
            found[(source, version)] = (packages, body.strip("\n"))
    return found


def dpkg_query(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def owner_of(compiler, archive):
    """The package that owns the ARCHIVE that COMPILER links, and its path."""
    path = subprocess.run(shlex.split(compiler) + [f"-print-file-name={archive}"], capture_output=True,
                          text=True, check=True).stdout.strip()
    path = os.path.normpath(path)
    owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if owner.returncode:
        owner = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
    return (owner.stdout.splitlines()[0].rsplit(": ", 1)[0].split(", ")[0] if owner.stdout else ""), path


def archive_candidates(packages):
    """{package: the archive's candidate version}, from one apt-cache run."""
    text = subprocess.run(["apt-cache", "policy"] + packages, capture_output=True, text=True).stdout
    found, package = {}, None
    for line in text.splitlines():
        if not line.startswith(" "):
            package = line.rstrip(":")
        elif line.strip().startswith("Candidate: "):
            found[package] = line.split(": ", 1)[1]
    return found


def current(where, arch, pairs, seen, fault):
    """Each source at the host's version, or the one stated exception."""
    lagging = []
    for archive, _ in pairs:
        if archive not in seen:
            continue
        source, package = seen[archive]
        host_package, _ = owner_of("g++", archive)
        if not host_package:
            fault(where, f"the host's g++ links no {archive} that a package owns")
            continue
        host = (dpkg_query(host_package, "source:Package"), dpkg_query(host_package, "source:Version"))
        if source == host:
            continue
        multiarch = f"{host_package.split(':')[0]}:{arch}"
        lagging.append((archive, source, host, package, multiarch, dpkg_query(host_package, "Version")))
    if not lagging:
        return
    # The runtime installs for ARCH as a whole, or not at all (dpkg keeps the
    # host's and ARCH's at one version): one package missing excuses all.
    archive_has = archive_candidates([m for *_, m, _ in lagging])
    missing = [f"{m} {v}" for *_, m, v in lagging if archive_has.get(m) != v]
    if not missing:
        # Listed is not had: a mirror may list files that it lacks. The
        # runtime and the libraries it installs with, fetched at the host's
        # versions, tell.
        host_arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        wanted = [f"{m}={v}" for *_, m, v in lagging]
        wanted += [f"{p}:{arch}={dpkg_query(f'{p}:{host_arch}', 'Version')}" for p in ("libc6", "libstdc++6")]
        with tempfile.TemporaryDirectory() as into:
            fetched = subprocess.run(["apt-get", "download", "-q"] + wanted, cwd=into, capture_output=True, text=True)
        if fetched.returncode:
            said = (fetched.stderr.strip().splitlines() or ["apt-get download failed"])[-1]
            missing = [f"{' '.join(wanted)}, listed but not fetched ({said})"]
    for archive, source, host, package, multiarch, version in lagging:
        if package.endswith("-cross") and missing:
            print(f"NOTE {where}: {archive} is {source[0]} {source[1]}, the cross toolchain's, not the host's "
                  f"{host[1]}: the archive has no {', '.join(missing)} for the runtime of {arch}")
        elif package.endswith("-cross"):
            fault(where, f"{archive} is {source[0]} {source[1]}, the cross toolchain's, while the archive has "
                  f"{multiarch} {version} ({host[0]} {host[1]}): tools/setup installs it")
        else:
            fault(where, f"{archive} is {source[0]} {source[1]}, not the host's {host[0]} {host[1]}")


def main(*argv):
    arch = None
    if argv[:1] == ("--current",):
        arch, argv = argv[1], argv[2:]
    where, notices, compiler, *pairs = argv
    fault = Faults()
    try:
        with open(notices, encoding="utf-8") as f:
            found = sections(f.read())
    except OSError as error:
        fault(where, f"no THIRD-PARTY-NOTICES: {error}")
        return fault.report("")
    pairs = [pair.split("=", 1) for pair in pairs]
    seen = {}
    for archive, pattern in pairs:
        package, path = owner_of(compiler, archive)
        if not package:
            fault(where, f"no Debian package owns {path}, whence {archive}")
            continue
        name = dpkg_query(package, "binary:Package")
        candidates = [(dpkg_query(package, "source:Package"), dpkg_query(package, "source:Version"))]
        candidates += re.findall(r"([\w.+-]+) \(= ([^)]+)\)", dpkg_query(package, "Built-Using"))
        matching = [c for c in candidates if re.fullmatch(pattern, c[0])]
        if not matching:
            fault(where, f"{name}, whence {archive}, is of no source named {pattern}")
            continue
        source = matching[0]
        seen[archive] = (source, package)
        section = found.get(source)
        if section is None:
            fault(where, f"its notices have no section for {source[0]} {source[1]}, whence {archive}")
            continue
        linked, copyright_text = section
        if archive not in linked.get(name, []):
            fault(where, f"the {source[0]} section does not list {archive} under {name}: {linked}")
        elsewhere = [s for s, (other, _) in found.items() if s != source and any(archive in fs for fs in other.values())]
        if elsewhere:
            fault(where, f"{archive} is listed under {elsewhere} too, not only under {source[0]}")
        with open(f"/usr/share/doc/{name.split(':')[0]}/copyright", encoding="utf-8", errors="replace") as f:
            if copyright_text != f.read().strip("\n"):
                fault(where, f"the {source[0]} section's copyright text is not that of {name}, whence {archive}")
        if source[0].startswith("gcc-") and "runtime library exception" not in copyright_text.lower():
            fault(where, f"the {source[0]} section lacks the GCC Runtime Library Exception")
    if arch:
        current(where, arch, pairs, seen, fault)
    return fault.report(f"{where}: the notices name each runtime archive under its own source")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
