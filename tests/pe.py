#!/usr/bin/python3
# Debian's own interpreter: python3-pefile is installed for it alone.
"""Read back from thanks.exe what Windows reads from it, with pefile.

    pe.py version-info PROGRAM VERSION LICENSE   the version resource
    pe.py manifest PROGRAM                       the application manifest
    pe.py headers PROGRAM                        the Windows it asks for, and
                                                 its address space

Prints each fact it checks; a FAIL line names the fact and shows what it saw.
"""

import re
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    sys.exit("pe.py: needs pefile: install the Debian package python3-pefile")

RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


def resources(pe, kind):
    """The data of every resource of one type, by id."""
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id == kind:
            for named in entry.directory.entries:
                for language in named.directory.entries:
                    rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                    yield named.id, pe.get_data(rva, size)


def dotted(most, least):
    """A version as VS_FIXEDFILEINFO holds it, two 32-bit halves, as a.b.c.d."""
    return f"{most >> 16}.{most & 0xffff}.{least >> 16}.{least & 0xffff}"


def version_info(pe, version, license_path):
    with open(license_path) as licence:
        copyright_line = next(line.strip() for line in licence if line.startswith("Copyright"))
    numeric = ".".join((version.split(".") + ["0"] * 3)[:4])  # 1.0.0 is 1.0.0.0

    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return [("a VERSIONINFO resource", None, "present")]
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return [
        ("FileVersion, numeric", dotted(fixed.FileVersionMS, fixed.FileVersionLS), numeric),
        ("ProductVersion, numeric", dotted(fixed.ProductVersionMS, fixed.ProductVersionLS), numeric),
        ("FileType", fixed.FileType, 1),  # VFT_APP
        ("FileVersion", strings.get("FileVersion"), version),
        ("ProductVersion", strings.get("ProductVersion"), version),
        ("ProductName", strings.get("ProductName"), "thanks"),
        ("InternalName", strings.get("InternalName"), "thanks"),
        ("OriginalFilename", strings.get("OriginalFilename"), "thanks.exe"),
        ("LegalCopyright", strings.get("LegalCopyright"), copyright_line),
        ("CompanyName", strings.get("CompanyName"), re.sub(r"^Copyright \(c\) [0-9, -]+ ", "", copyright_line)),
        ("FileDescription given", bool(strings.get("FileDescription")), True),
    ]


def manifest(pe):
    found = dict(resources(pe, RT_MANIFEST))
    facts = [("manifest ids", sorted(found), [1])]
    if 1 not in found:
        return facts
    root = ET.fromstring(found[1])
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    seen = dict(level.attrib) if level is not None else None
    ids = {os_entry.get("Id") for os_entry in
           root.iterfind(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")}
    return facts + [
        ("requestedExecutionLevel", seen, {"level": "asInvoker", "uiAccess": "false"}),
        ("supportedOS", sorted(SUPPORTED_OS.get(i, i) for i in ids), sorted(SUPPORTED_OS.values())),
    ]


def headers(pe):
    optional = pe.OPTIONAL_HEADER
    return [
        # Vista, as the manifest and the README say.
        ("subsystem version", f"{optional.MajorSubsystemVersion}.{optional.MinorSubsystemVersion}", "6.0"),
        ("OS version", f"{optional.MajorOperatingSystemVersion}.{optional.MinorOperatingSystemVersion}", "6.0"),
        # All 4 GiB of a 64-bit Windows for a 32-bit program (a 64-bit one has it anyway).
        ("large address aware", bool(pe.FILE_HEADER.Characteristics & 0x20), True),
    ]


def main(argv):
    if len(argv) == 4 and argv[0] == "version-info":
        facts = version_info(pefile.PE(argv[1]), argv[2], argv[3])
    elif len(argv) == 2 and argv[0] == "manifest":
        facts = manifest(pefile.PE(argv[1]))
    elif len(argv) == 2 and argv[0] == "headers":
        facts = headers(pefile.PE(argv[1]))
    else:
        sys.exit(__doc__)
    failed = 0
    for name, seen, expected in facts:
        if seen == expected:
            print(f"ok {name}: {seen!r}")
        else:
            print(f"FAIL {name}: {seen!r}, expected {expected!r}")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
