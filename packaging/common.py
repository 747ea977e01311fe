"""What the packaging and release scripts share: the targets table, the
release's facts, hashes, MSI tables, and one way to report faults."""

import hashlib
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS_JSON = os.path.join(ROOT, "packaging", "targets.json")
# The facts each kind of target must state; see HACKING.md.
REQUIRED = {
    "Linux": ["triple", "name", "deb", "rpm", "elf", "byte_order", "emulator", "static_pie"],
    "Windows": ["triple", "name", "winget", "scoop", "pe", "pe_flags", "emulator", "upgrade_code"],
}


class TableError(Exception):
    pass


def targets(presets_json=os.path.join(ROOT, "CMakePresets.json")):
    """The targets table, by preset, each row held to the presets: a row
    without its presets, or a package preset without its row, is an error
    that names the target."""
    with open(TARGETS_JSON, encoding="utf-8") as f:
        table = json.load(f)
    with open(presets_json, encoding="utf-8") as f:
        presets = json.load(f)
    for name, row in table.items():
        system = row.get("system")
        if system not in REQUIRED:
            raise TableError(f"target {name}: system {system!r} is none of {sorted(REQUIRED)}")
        missing = [key for key in REQUIRED[system] if key not in row]
        if missing:
            raise TableError(f"target {name}: packaging/targets.json gives no {', '.join(missing)}")
        for kind in ("configurePresets", "buildPresets", "testPresets", "packagePresets", "workflowPresets"):
            if name not in (p["name"] for p in presets.get(kind, [])):
                raise TableError(f"target {name}: CMakePresets.json has no {kind[:-7]} preset named {name}")
        row["preset"] = name
        row["processor"] = row["triple"].split("-")[0]
    for preset in presets.get("packagePresets", []):
        if preset["name"] not in table:
            raise TableError(f"target {preset['name']}: a package preset with no row in packaging/targets.json")
    return table


def files(row, version):
    """The files of dist/ that one target's packages make."""
    if row["system"] == "Linux":
        rpm = [f"thanks-{version}-1.{row['rpm']}.rpm"] if row["rpm"] else []
        return [f"thanks_{version}_{row['deb']}.deb", f"thanks-{version}-{row['name']}.tar.gz"] + rpm
    return [f"thanks-{version}-{row['name']}.zip", f"thanks-{version}-{row['name']}.msi"]


def release(dist_or_build):
    """The release's facts, as a build wrote them (packaging/release.json)."""
    with open(os.path.join(dist_or_build, "packaging", "release.json"), encoding="utf-8") as f:
        return json.load(f)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_table(msi, name):
    """The rows of table NAME, each a list of its columns (msiinfo's three
    header lines left out); no rows where the table is missing."""
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def msi_properties(msi):
    return dict(row[:2] for row in msi_table(msi, "Property"))


class Faults:
    """Faults found by a check, each printed as "FAIL WHERE: ..."."""

    def __init__(self):
        self.lines = []

    def __call__(self, where, message):
        self.lines.append(f"FAIL {where}: {message}")

    def expect(self, where, field, seen, wanted):
        if seen != wanted:
            self(where, f"{field} is {seen!r}, expected {wanted!r}")

    def report(self, ok):
        """Prints the faults, or OK where there are none; the exit status."""
        for line in self.lines:
            print(line)
        if not self.lines:
            print(ok)
        return 1 if self.lines else 0


def table_or_exit():
    try:
        return targets()
    except TableError as error:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {error}")
