#!/usr/bin/env python3
"""project() as CMakeLists.txt may lay it out, read and given a new version
by the one reader and writer of it (packaging/common.py): a table of
layouts, each read whole, then bumped, and read back with only the version
changed. tools/lint runs it."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "packaging"))
from common import ProjectError, project, with_version  # noqa: E402

TAIL = 'set(THANKS_DOWNLOAD_URL "https://example.org/download")\n'
LAYOUTS = {
    "several lines": 'cmake_minimum_required(VERSION 3.25)\nproject(thanks\n  VERSION 1.0.0\n'
                     '  DESCRIPTION "Say thanks"\n  HOMEPAGE_URL "https://example.org/"\n  LANGUAGES CXX)\n',
    "one line": 'cmake_minimum_required(VERSION 3.25)\n'
                'project(thanks VERSION 1.0.0 DESCRIPTION "Say thanks" HOMEPAGE_URL "https://example.org/" LANGUAGES CXX)\n',
    "indented, tabs, a comment": '  project( thanks # the name\n\tVERSION\t1.0.0 DESCRIPTION "Say thanks"\n'
                                 '\tHOMEPAGE_URL "https://example.org/")\n',
}


def main():
    faults = []
    for name, text in LAYOUTS.items():
        text += TAIL
        facts = project(text)
        if (facts["version"], facts["description"], facts["homepage"]) != ("1.0.0", "Say thanks", "https://example.org/"):
            faults.append(f"{name}: read as {facts}")
        bumped = with_version(text, "1.0.1")
        if project(bumped) != dict(facts, version="1.0.1"):
            faults.append(f"{name}: bumped, read as {project(bumped)}")
        if bumped.replace("1.0.1", "1.0.0") != text:
            faults.append(f"{name}: the bump changed more than the version:\n{bumped}")
    for bad in ("1.0", "1.0.1; x"):
        try:
            with_version(LAYOUTS["one line"] + TAIL, bad)
            faults.append(f"a version {bad!r} was written")
        except ProjectError:
            pass
    for fault in faults:
        print(f"FAIL facts: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
