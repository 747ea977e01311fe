#!/usr/bin/env python3
"""Say what runtime code the linker put into the program, and its licences.

    notices.py MAP NOTICES RUNTIME_JSON RELEASE_URL

MAP is the linker's map of the program. Every archive member and start-up
object that the linker took from the system is traced to the Debian package
that owns it (dpkg -S), and that package to the source package its code
comes from (dpkg-query). A cross package is built from other sources, which
its Built-Using names: each file goes to the one of them that RUNTIME_FILES
says it is built from, and nowhere else. NOTICES gets
each source package's name, version, licence, how to get its source, and its
copyright file, then the licence texts those name; RUNTIME_JSON the same
facts for the packages and the SBOM. So a toolchain update changes both.
A part under the LGPL, which a static program may be shipped with only
beside its source, is given its Debian source package's .dsc ("dsc"), which
the release carries at RELEASE_URL (packaging/sources).
"""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import distro  # noqa: E402

# The runtime's source packages, by name, and their licences as SPDX
# expressions (glibc's read from its copyright file). A source package that
# is not here stops the build: someone must read its copyright file first.
LICENCES = [
    (r"glibc", None),
    (r"gcc-\d+", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    (r"mingw-w64", "ZPL-2.1 AND MIT AND BSD-3-Clause"),
]
# Debian 12's glibc copyright file is prose, a part to each "* " paragraph:
# each part by the start of its first line, and its licence; None where the
# part is not in the libraries a program links, with why. A part that is not
# here, or a row whose part the file no longer has, stops the build.
GLIBC_PARTS = [
    ("Most of the GNU C library", "LGPL-2.1-or-later"),
    ("The utilities associated with GNU C library", None),  # programs, not the library
    ("All code incorporated from 4.4 BSD", "BSD-3-Clause"),
    ("The DNS resolver code, taken from BIND", "HPND-DEC"),
    ("The ISC portions", "ISC"),
    ("The Sun RPC support", "BSD-3-Clause"),
    ("The following CMU license covers some of the support code for Mach", None),  # Hurd's
    ("The file if_ppp.h", None),  # a header of declarations only
    ("The following license covers the files from Intel's", None),  # Itanium's maths
    ("The files inet/getnameinfo.c and sysdeps/posix/getaddrinfo.c", "Inner-Net-2.0"),
    ("The file sunrpc/des_impl.c", "LGPL-2.1-or-later"),
    ("The libidn code", None),  # dropped from glibc in 2.28
    ("The following notice applies to portions of libidn/nfkc.c", None),
    ("The following applies to portions of libidn/punycode.c", None),
    ("The file inet/rcmd.c", "BSD-3-Clause"),
    ("The posix/rxspencer tests", None),  # tests
    ("The file posix/PCRE.tests", None),
    ("Files from Sun fdlibm", "SunPro"),
    ("Part of stdio-common/tst-printf.c", None),
    ("Various long double libm functions", "LGPL-2.1-or-later"),
]
# Debian 13's is machine-readable (DEP-5): every Files paragraph's licence
# but Debian's own packaging's, by Debian's short name; a name not here is
# kept as LicenseRef-Debian-NAME, so that nothing is left out.
DEBIAN_NAMES = {
    "LGPL-2+": "LGPL-2.0-or-later", "LGPL-2.1+": "LGPL-2.1-or-later", "LGPL-3+": "LGPL-3.0-or-later",
    "LGPL-2.1+-with-link-exception": "LGPL-2.1-or-later WITH GCC-exception-2.0",
    "GPL-2": "GPL-2.0-only", "GPL-2+": "GPL-2.0-or-later", "GPL-3+": "GPL-3.0-or-later",
    "GPL-2+-with-link-exception": "GPL-2.0-or-later WITH GCC-exception-2.0",
    "BSD-2-clause": "BSD-2-Clause", "BSD-3-clause-Berkeley": "BSD-3-Clause",
    "BSD-3-clause-Oracle": "BSD-3-Clause", "BSD-3-clause-WIDE": "BSD-3-Clause",
    "BSD-3-clause-Carnegie": "BSD-3-Clause", "DEC": "HPND-DEC", "Inner-Net": "Inner-Net-2.0",
    "ISC": "ISC", "SunPro": "SunPro", "FSFAP": "FSFAP", "BSL-1.0": "BSL-1.0",
    "Unicode-DFS-2016": "Unicode-DFS-2016", "PCRE": "LicenseRef-Debian-PCRE",
}


def glibc_licence(copyright_path):
    """glibc's licence, as SPDX, from its copyright file."""
    with open(copyright_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    if text.startswith("Format:"):
        for paragraph in re.split(r"\n\s*\n", text):
            files = re.search(r"^Files:(.*(?:\n[ \t].*)*)", paragraph, re.M)
            licence = re.search(r"^License: *(\S.*)$", paragraph, re.M)
            if not files or not licence or files.group(1).split() == ["debian/*"]:
                continue
            for alternatives in re.split(r" and ", licence.group(1).strip()):
                names = [DEBIAN_NAMES.get(n, "LicenseRef-Debian-" + re.sub(r"[^A-Za-z0-9.-]", "-", n))
                         for n in alternatives.split(" or ")]
                found.append(names[0] if len(names) == 1 else "(" + " OR ".join(names) + ")")
    else:
        parts = [m.group(1) for m in re.finditer(r"^\* (.*)$", text, re.M)]
        for part in parts:
            rows = [row for row in GLIBC_PARTS if part.startswith(row[0])]
            if not rows:
                sys.exit(f"notices.py: {copyright_path} has a part that GLIBC_PARTS does not know: "
                         f"{part!r}: read it, then add it")
        for start, licence in GLIBC_PARTS:
            if not any(part.startswith(start) for part in parts):
                sys.exit(f"notices.py: {copyright_path} no longer has the part {start!r} that GLIBC_PARTS names")
            if licence:
                found.append(licence)
    # Each once, in the order the file first names it.
    return " AND ".join(dict.fromkeys(found))
# Which runtime source each file a cross package ships is built from.
RUNTIME_FILES = [
    (r"libc\.a|libm\.a|libpthread\.a|libdl\.a|libc_nonshared\.a|[SMgr]?crt1\.o|crt[in]\.o", "glibc"),
    (r"libstdc\+\+\.a|libsupc\+\+\.a|libgcc\.a|libgcc_eh\.a|crtbegin\w*\.o|crtend\w*\.o|crtfastmath\.o",
     r"gcc-\d+"),
]
# The full texts of the licences that Debian's copyright files name by
# reference only.
TEXTS = {"LGPL-2.1-or-later": "LGPL-2.1", "GPL-3.0-or-later": "GPL-3"}


def licence_of(source, copyright_path):
    for pattern, licence in LICENCES:
        if re.fullmatch(pattern, source):
            return licence or glibc_licence(copyright_path)
    return None


def built_from(file, sources):
    """The one of a cross package's SOURCES that FILE is built from."""
    if len(sources) == 1:
        return sources[0]  # riscv64's crti.o is GCC's, as is all of its package
    for pattern, source in RUNTIME_FILES:
        if re.fullmatch(pattern, file):
            found = [s for s in sources if re.fullmatch(source, s[0])]
            if len(found) == 1:
                return found[0]
    sys.exit(f"notices.py: cannot tell which of {sorted(s[0] for s in sources)} {file} is built from: "
             "name it in RUNTIME_FILES")


def linked_files(map_path):
    """The system's files that the linker took something from."""
    files = set()
    with open(map_path, errors="replace") as f:
        text = f.read()
    # The map's first section names each archive member taken, and why.
    members = text.split("\nDiscarded input sections", 1)[0] if text.startswith("Archive member included") else ""
    for line in members.splitlines():
        m = re.match(r"^(/\S+?\.a)\(", line)
        if m:
            files.add(os.path.normpath(m.group(1)))
    for m in re.finditer(r"^LOAD (/usr/\S+\.o)$", text, re.M):
        files.add(os.path.normpath(m.group(1)))
    return sorted(files)


def query(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def dsc_name(source, version):
    """The .dsc of a source package's version, as the archive names it (no epoch)."""
    return f"{source}_{version.split(':', 1)[-1]}.dsc"


def main(map_path, notices_path, runtime_path, release_url):
    release = distro()
    owners = {}
    for path in linked_files(map_path):
        # dpkg knows a file by the path it installed it at: /usr/lib, where a
        # linker may have come through the /lib link.
        for known in (path, os.path.realpath(path)):
            found = subprocess.run(["dpkg", "-S", known], capture_output=True, text=True)
            if found.returncode == 0:
                break
        else:
            sys.exit(f"notices.py: no Debian package owns {path}, which is linked into the program")
        owner = [line for line in found.stdout.splitlines() if not line.startswith("diversion ")][0]
        package = owner.rsplit(": ", 1)[0].split(", ")[0]
        owners.setdefault(package, []).append(os.path.basename(path))

    components = {}
    for package, files in sorted(owners.items()):
        name = query(package, "binary:Package")
        built_using = query(package, "Built-Using")
        if built_using:
            # A cross package: each of its files is built from one of these.
            sources = [m.groups() for m in re.finditer(r"([\w.+-]+) \(= ([^)]+)\)", built_using)]
            by_source = {}
            for file in files:
                by_source.setdefault(built_from(file, sources), []).append(file)
        else:
            by_source = {(query(package, "source:Package"), query(package, "source:Version")): files}
        for (source, version), source_files in sorted(by_source.items()):
            # The copyright file of the first package whose files are of this
            # source: that source's own text.
            copyright_path = components[(source, version)]["copyright"] if (source, version) in components \
                else f"/usr/share/doc/{name.split(':')[0]}/copyright"
            licence = licence_of(source, copyright_path)
            if not licence:
                sys.exit(f"notices.py: no licence known for the source package {source}, "
                         f"from which {name} comes: read its copyright file, then add it to LICENCES")
            component = components.setdefault((source, version), {
                "name": source, "version": version, "licence": licence,
                # A source package, as purl names one: arch=source.
                "purl": f"pkg:deb/debian/{source}@{version.replace('+', '%2B')}?arch=source&distro={release}",
                # Debian keeps every version of every source package.
                "source": f"apt-get source {source}={version}",
                "packages": {}, "copyright": copyright_path,
            })
            if "LGPL" in licence:
                component["dsc"] = dsc_name(source, version)
            component["packages"][name] = sorted(source_files)

    runtime = sorted(components.values(), key=lambda c: c["name"])
    with open(runtime_path, "w", encoding="utf-8") as f:
        json.dump(runtime, f, indent=2, sort_keys=True)
        f.write("\n")

    out = ["Third-party notices for thanks",
           "",
           "The program links in the C and C++ runtime that it was built with. Each part",
           "below is named by the Debian source package it was built from, with its",
           "version and licence. The release carries the source of each part under the",
           "LGPL beside the program: its first Source line names that Debian source",
           "package's .dsc, which lists the files that make it up, all in the release's",
           "folder (dpkg-source -x unpacks them). Debian keeps every such source too,",
           "which `apt-get source` (as the last Source line says) fetches on Debian. The",
           "program is linked statically; the HACKING.md of the release's source tarball",
           "says how to link it again against a changed glibc. Each part's copyright",
           "notice follows, as Debian records it, and after all of them the full text of",
           "the licences that those notices name.",
           ""]
    for c in runtime:
        out += ["=" * 78,
                f"{c['name']} {c['version']}",
                f"Licence: {c['licence']}",
                *([f"Source: {release_url}/{c['dsc']}, and the files it lists"] if "dsc" in c else []),
                f"Source: {c['source']}",
                "Linked in: " + "; ".join(f"{p} ({', '.join(fs)})" for p, fs in sorted(c["packages"].items())),
                "=" * 78, ""]
        with open(c["copyright"], encoding="utf-8", errors="replace") as f:
            out.append(f.read().rstrip("\n"))
        out.append("")
    named = sorted({t for c in runtime for spdx, t in TEXTS.items() if spdx in c["licence"]})
    for text in named:
        out += ["=" * 78, f"The text of /usr/share/common-licenses/{text}", "=" * 78, ""]
        with open(f"/usr/share/common-licenses/{text}", encoding="utf-8") as f:
            out.append(f.read().rstrip("\n"))
        out.append("")
    with open(notices_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(*sys.argv[1:])
