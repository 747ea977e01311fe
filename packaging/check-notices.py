#!/usr/bin/env python3
"""Hold a package's THIRD-PARTY-NOTICES to what the toolchain links in.

    check-notices.py WHERE NOTICES COMPILER ARCHIVE=SOURCE...

For each ARCHIVE that COMPILER links (asked of the compiler and dpkg, not of
the linker's map that the notices come from): the package that owns it, and
the source package that its code is of (SOURCE, a pattern: the package's own
source, or for a cross package the one entry of its Built-Using that
matches). The notices must have a section for that source at that version,
listing ARCHIVE under the owning package and in no other section, whose
copyright text is the owning package's; GCC's section must carry the GCC
Runtime Library Exception. Faults are printed as "FAIL WHERE: ...".
"""

import os
import re
import subprocess
import sys

from common import Faults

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


def main(where, notices, compiler, *pairs):
    fault = Faults()
    try:
        with open(notices, encoding="utf-8") as f:
            found = sections(f.read())
    except OSError as error:
        fault(where, f"no THIRD-PARTY-NOTICES: {error}")
        return fault.report("")
    for pair in pairs:
        archive, pattern = pair.split("=", 1)
        path = subprocess.run([compiler, f"-print-file-name={archive}"], capture_output=True,
                              text=True, check=True).stdout.strip()
        path = os.path.normpath(path)
        owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if owner.returncode:
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
        package = owner.stdout.splitlines()[0].rsplit(": ", 1)[0].split(", ")[0] if owner.stdout else ""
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
    return fault.report(f"{where}: the notices name each runtime archive under its own source")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
