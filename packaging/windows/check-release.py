#!/usr/bin/python3
"""Check the Windows side of a release in dist/: each MSI's tables and files,
and the winget and Scoop manifests against the files they name and the
fields and forms that those tools' published schemas require.

    check-release.py DIST BUILD LICENSE EPOCH

BUILD is a build tree, whose packaging/release.json holds the release's
facts; the Windows targets are the targets table's. EPOCH is the commit's date, which the MSIs' summaries must carry. A fault is
printed as "FAIL FILE: FIELD ..." and makes the exit status 1.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

import pefile
import yaml

import winget_schema

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import Faults, msi_properties, msi_table, release as release_facts, sha256, table_or_exit  # noqa: E402

WINDOWS = [row for row in table_or_exit().values() if row["system"] == "Windows"]
NAMES = {row["winget"]: row["name"] for row in WINDOWS}
SCOOP_ARCH = {row["winget"]: row["scoop"] for row in WINDOWS}
UPGRADE_CODES = {row["winget"]: row["upgrade_code"] for row in WINDOWS}
ENVIRONMENT_ROW = ["PATH", "=-*PATH", "[~];[INSTALLDIR]", "Program"]
URL = re.compile(winget_schema.URL)
SHA256 = re.compile(winget_schema.SHA256)
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")

fault = Faults()
expect = fault.expect


# Windows Installer's validation (the ICEs) runs only on Windows; these are
# the rules of it that apply to these packages, read from the tables:
#   ICE03  a _Validation row for every column of every table, its
#          nullability that of the column; file names SHORT|long where the
#          long name is no 8.3 name
#   ICE24  ProductCode a GUID of its own, ProductVersion a.b.c (255.255.65535)
#   ICE60  a versioned file (thanks.exe) has its Version and Language, as its
#          VERSIONINFO says
#   ICE61  every Upgrade ActionProperty upper case and a SecureCustomProperty
#   ICE80  a 64-bit package's component is 64-bit, a 32-bit package's is not
# and InstallerVersion: the Windows Installer that the oldest Windows which
# thanks.exe's manifest declares (Vista: 4.0) ships, and no less than 2.0,
# which 64-bit packages need.
SHORT_NAME = re.compile(r"^[A-Z0-9_~!#$%&'()@^`{}-]{1,8}(\.[A-Z0-9_~!#$%&'()@^`{}-]{1,3})?$", re.I)
INSTALLER_VERSION = 400


def columns(msi, table):
    """(name, type) of each column of TABLE, from msiinfo's header lines."""
    text = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True).stdout.splitlines()
    return list(zip(text[0].split("\t"), text[1].split("\t"))) if len(text) > 1 else []


def check_ice(where, msi, arch, properties, version_and_language):
    tables = [t for t in subprocess.run(["msiinfo", "tables", msi], capture_output=True, text=True).stdout.split()
              if not t.startswith("_")]
    described = {(row[0], row[1]): row[2] for row in msi_table(msi, "_Validation")}
    for table in tables:
        for column, kind in columns(msi, table):
            nullable = "Y" if kind[:1].isupper() else "N"
            if (table, column) not in described:
                fault(where, f"ICE03: _Validation does not describe {table}.{column}")
            elif described[(table, column)] != nullable:
                fault(where, f"ICE03: _Validation says {table}.{column} Nullable={described[(table, column)]}, "
                             f"its type {kind} says {nullable}")
    for row in msi_table(msi, "File"):
        names = row[2].split("|")
        if len(names) == 1 and not SHORT_NAME.match(names[0]):
            fault(where, f"ICE03: the File table names {names[0]!r} with no short name")
        elif len(names) == 2 and not SHORT_NAME.match(names[0]):
            fault(where, f"ICE03: {names[0]!r} is no short name for {names[1]!r}")
    version = properties.get("ProductVersion", "")
    if not re.fullmatch(r"\d+\.\d+\.\d+", version) or \
            any(int(n) > m for n, m in zip(version.split("."), (255, 255, 65535))):
        fault(where, f"ICE24: ProductVersion {version!r} is not a.b.c within 255.255.65535")
    files = {row[0]: row for row in msi_table(msi, "File")}
    exe = files.get("thanks.exe", [""] * 6)
    expect(where, "ICE60: thanks.exe's Version and Language in the File table, as its VERSIONINFO says",
           exe[4:6], version_and_language)
    secure = properties.get("SecureCustomProperties", "").split(";")
    for row in msi_table(msi, "Upgrade"):
        action = row[6]
        if action != action.upper() or action not in secure:
            fault(where, f"ICE61: the Upgrade table's {action} is not an upper-case SecureCustomProperty")
    components = msi_table(msi, "Component")
    bits = {int(row[3]) & 256 for row in components}
    expect(where, "ICE80: the components' 64-bit attribute", bits, {256} if arch == "x64" else {0})
    summary = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True).stdout
    installer = re.search(r"^Version: (\d+)", summary, re.M)
    expect(where, "InstallerVersion", installer and int(installer.group(1)), INSTALLER_VERSION)


def check_msi(dist, arch, version, release, licence, epoch, zip_exe, zip_notices):
    name = f"thanks-{version}-{NAMES[arch]}.msi"
    msi, where = os.path.join(dist, name), f"dist/{name}"
    properties = msi_properties(msi)
    expect(where, "ProductName", properties.get("ProductName"), "thanks")
    expect(where, "ProductVersion", properties.get("ProductVersion"), version)
    expect(where, "Manufacturer", properties.get("Manufacturer"), release["publisher"])
    expect(where, "UpgradeCode", properties.get("UpgradeCode"), "{%s}" % UPGRADE_CODES[arch])
    expect(where, "ALLUSERS (installs for the machine)", properties.get("ALLUSERS"), "1")
    conditions = msi_table(msi, "LaunchCondition")
    if not any(row[0] == "ALLUSERS = 1" and "--scope user" in row[1] for row in conditions):
        fault(where, f"refuses no per-user install, or names no way for one user: {conditions!r}")
    # The folder: remembered for an upgrade, and shown in Add/Remove Programs.
    expect(where, "the AppSearch table", msi_table(msi, "AppSearch"), [["INSTALLDIR", "RememberedFolder"]])
    registry = [row[1:5] for row in msi_table(msi, "Registry")]
    expect(where, "the Registry table", registry, [["2", "Software\\thanks", "InstallDir", "[INSTALLDIR]"]])
    locator = [row[:4] for row in msi_table(msi, "RegLocator")]
    expect(where, "the RegLocator table", locator, [["RememberedFolder", "2", "Software\\thanks", "InstallDir"]])
    actions = {row[0]: row[1:] for row in msi_table(msi, "CustomAction")}
    expect(where, "the CustomAction ShowFolder", actions.get("ShowFolder"), ["51", "ARPINSTALLLOCATION", "[INSTALLDIR]", ""])
    sequence = {row[0]: int(row[2]) for row in msi_table(msi, "InstallExecuteSequence")}
    if not sequence.get("KeepGivenFolder", 99) < sequence.get("AppSearch", 0) < \
            sequence.get("TakeGivenFolder", 0) < sequence.get("CostFinalize", 0) < sequence.get("ShowFolder", 0):
        fault(where, f"the folder's actions are out of order: {sequence}")
    # One architecture at a time: every other architecture's product is found
    # and removed.
    upgrades = {(row[0], row[6]) for row in msi_table(msi, "Upgrade")}
    for other, code in UPGRADE_CODES.items():
        if other != arch and ("{%s}" % code, "THANKS_OTHER_ARCHITECTURE") not in upgrades:
            fault(where, f"does not replace the {other} product ({code})")
    expect(where, "ARPURLINFOABOUT", properties.get("ARPURLINFOABOUT"), release["home"])
    if not GUID.match(properties.get("ProductCode", "")) or properties.get("ProductCode") == properties.get("UpgradeCode"):
        fault(where, f"ProductCode {properties.get('ProductCode')!r} is not a code of its own")
    expect(where, "the Environment table", msi_table(msi, "Environment"), [ENVIRONMENT_ROW])
    actions = {row[0] for row in msi_table(msi, "InstallExecuteSequence")}
    for action in ("WriteEnvironmentStrings", "RemoveEnvironmentStrings", "RemoveExistingProducts"):
        if action not in actions:
            fault(where, f"InstallExecuteSequence lacks {action}")
    names = sorted(row[2].split("|")[-1] for row in msi_table(msi, "File"))  # SHORT|long
    expect(where, "the File table's names", names,
           ["LICENSE", "THIRD-PARTY-NOTICES", "thanks.exe"])
    folders = {row[0]: row for row in msi_table(msi, "Directory")}
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
    expect(where, "INSTALLDIR", folders.get("INSTALLDIR", [None, None, None])[1:], [program_files, "thanks"])

    summary = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True).stdout
    template = "x64;1033" if arch == "x64" else "Intel;1033"
    if f"Template: {template}\n" not in summary:
        fault(where, f"the summary's Template is not {template}: {summary!r}")
    dated = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(int(epoch)))
    for field in ("Created", "Last saved"):
        if f"{field}: {dated}\n" not in summary:
            fault(where, f"the summary's {field} is not the commit's date, {dated}: {summary!r}")

    # thanks.exe's version and language, as its VERSIONINFO holds them.
    image = pefile.PE(data=zip_exe)
    fixed = image.VS_FIXEDFILEINFO[0]
    file_version = ".".join(str(n) for n in (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xffff,
                                              fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xffff))
    languages = [str(int(var.entry[b"Translation"].split()[0], 16))  # "0x0409 0x04b0": U.S. English, Unicode
                 for info in image.FileInfo[0] for var in getattr(info, "Var", []) if b"Translation" in var.entry]
    check_ice(where, msi, arch, properties, [file_version, languages[0] if languages else None])

    # The files it installs are the zip's.
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["msiextract", "-C", work, msi], capture_output=True, check=True)
        found = {f: os.path.join(root, f) for root, _, files in os.walk(work) for f in files}
        expect(where, "the files it holds", sorted(found), ["LICENSE", "THIRD-PARTY-NOTICES", "thanks.exe"])
        if "thanks.exe" in found and open(found["thanks.exe"], "rb").read() != zip_exe:
            fault(where, "its thanks.exe is not the zip's")
        if "LICENSE" in found and open(found["LICENSE"], "rb").read() != licence:
            fault(where, "its LICENSE is not the project's")
        if "THIRD-PARTY-NOTICES" in found and open(found["THIRD-PARTY-NOTICES"], "rb").read() != zip_notices:
            fault(where, "its THIRD-PARTY-NOTICES is not the zip's")
    return properties


def chosen(installers, arch, scope=None):
    """The installer that winget picks on an ARCH machine, as its selection
    does: with --scope, installers that declare another scope are dropped
    (one that declares none stays); then one of the preferred scope (the
    requested one, or user by default) is better than one that is not;
    among equals, the first listed wins."""
    fits = [i for i in installers if i.get("Architecture") == arch]
    if scope:
        fits = [i for i in fits if i.get("Scope") in (None, scope)]
    preferred = scope or "user"
    ranked = sorted(enumerate(fits), key=lambda pair: (pair[1].get("Scope") != preferred, pair[0]))
    return ranked[0][1] if ranked else None


def check_winget(dist, version, release, msis):
    identifier = release["identifier"]
    documents = {}
    for kind, suffix in (("version", ""), ("installer", ".installer"), ("defaultLocale", ".locale.en-US")):
        name = f"{identifier}{suffix}.yaml"
        where = f"dist/{name}"
        try:
            with open(os.path.join(dist, name), encoding="utf-8") as f:
                first = f.readline()
                f.seek(0)
                documents[kind] = yaml.safe_load(f)
        except (OSError, yaml.YAMLError) as error:
            fault(where, f"cannot be read: {error}")
            continue
        for problem in winget_schema.problems(documents[kind], kind):
            fault(where, problem)
        schema = f"https://aka.ms/winget-manifest.{kind.lower()}.{documents[kind].get('ManifestVersion')}.schema.json"
        expect(where, "the first line", first, f"# yaml-language-server: $schema={schema}\n")
        expect(where, "PackageIdentifier", documents[kind].get("PackageIdentifier"), identifier)
        expect(where, "PackageVersion", documents[kind].get("PackageVersion"), version)
    if "defaultLocale" in documents:
        locale, where = documents["defaultLocale"], f"dist/{identifier}.locale.en-US.yaml"
        expect(where, "Publisher", locale.get("Publisher"), release["publisher"])
        expect(where, "License", locale.get("License"), "MIT")
        # What winget's moderators ask for beyond the schema.
        for field in ("Moniker", "PublisherUrl", "LicenseUrl", "PackageUrl"):
            if not locale.get(field):
                fault(where, f"has no {field}")
        summary = str(locale.get("ShortDescription", ""))
        if not summary[:1].isupper() or summary.endswith("."):
            fault(where, f"ShortDescription {summary!r} is not in sentence case without a full stop")
    if "installer" not in documents:
        return
    manifest, where = documents["installer"], f"dist/{identifier}.installer.yaml"
    expect(where, "UpgradeBehavior", manifest.get("UpgradeBehavior"), "install")
    expect(where, "Commands", manifest.get("Commands"), ["thanks"])
    expect(where, "InstallerLocale", manifest.get("InstallerLocale"), "en-US")
    installers = manifest.get("Installers") or []
    seen = []
    for i, installer in enumerate(installers):
        at = f"{where}: Installers[{i}]"
        url = str(installer.get("InstallerUrl", ""))
        file = url.rsplit("/", 1)[-1]
        expect(at, "InstallerUrl", url, f"{release['download']}/{file}")
        if not URL.match(url) or not os.path.exists(os.path.join(dist, file)):
            fault(at, f"InstallerUrl {url!r} names no file of dist/")
            continue
        digest = str(installer.get("InstallerSha256", ""))
        if not SHA256.match(digest) or digest.lower() != sha256(os.path.join(dist, file)):
            fault(at, f"InstallerSha256 {digest!r} is not the SHA-256 of dist/{file}")
        arch = installer.get("Architecture")
        seen.append((arch, installer.get("InstallerType"), file))
        if installer.get("InstallerType") == "msi" and arch in msis:
            properties = msis[arch]
            expect(at, "Scope", installer.get("Scope"), "machine")
            expect(at, "ProductCode", installer.get("ProductCode"), properties.get("ProductCode"))
            expect(at, "InstallerSwitches", installer.get("InstallerSwitches"),
                   {"InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'})
            # DisplayVersion only where it is not PackageVersion.
            entry = {"DisplayName": "thanks", "Publisher": release["publisher"],
                     "ProductCode": properties.get("ProductCode"), "UpgradeCode": properties.get("UpgradeCode")}
            expect(at, "AppsAndFeaturesEntries", installer.get("AppsAndFeaturesEntries"), [entry])
        if installer.get("InstallerType") == "zip":
            nested = installer.get("NestedInstallerFiles") or [{}]
            expect(at, "Scope", installer.get("Scope"), None)
            expect(at, "NestedInstallerType", installer.get("NestedInstallerType"), "portable")
            expect(at, "PortableCommandAlias", nested[0].get("PortableCommandAlias"), "thanks")
            inside = nested[0].get("RelativeFilePath", "").replace("\\", "/")
            with zipfile.ZipFile(os.path.join(dist, file)) as z:
                if inside not in z.namelist():
                    fault(at, f"RelativeFilePath {inside!r} is not in {file}")
    wanted = []
    for arch, name in NAMES.items():
        wanted += [(arch, "msi", f"thanks-{version}-{name}.msi"), (arch, "zip", f"thanks-{version}-{name}.zip")]
    expect(where, "the installers (Architecture, InstallerType, file)", sorted(seen), sorted(wanted))
    # What each command installs, on each architecture.
    for arch in NAMES:
        for scope, kind in ((None, "msi"), ("machine", "msi"), ("user", "zip")):
            pick = chosen(installers, arch, scope)
            command = "winget install" + (f" --scope {scope}" if scope else "")
            expect(where, f"what {command} takes on {arch}", pick and pick.get("InstallerType"), kind)


def check_scoop(dist, version, release):
    where = "dist/thanks.json"
    try:
        with open(os.path.join(dist, "thanks.json"), encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError) as error:
        fault(where, f"cannot be read: {error}")
        return
    for field in ("version", "description", "homepage", "license", "architecture", "bin", "checkver", "autoupdate"):
        if field not in manifest:
            fault(where, f"lacks {field}")
    expect(where, "version", manifest.get("version"), version)
    expect(where, "license", manifest.get("license"), "MIT")
    if not URL.match(str(manifest.get("homepage", ""))):
        fault(where, f"homepage {manifest.get('homepage')!r} is not a URL")
    architectures = manifest.get("architecture") or {}
    expect(where, "architecture", sorted(architectures), sorted(SCOOP_ARCH.values()))
    for arch, key in SCOOP_ARCH.items():
        entry, at = architectures.get(key, {}), f"{where}: architecture.{key}"
        top = f"thanks-{version}-{NAMES[arch]}"
        expect(at, "url", entry.get("url"), f"{release['download']}/{top}.zip")
        zip_path = os.path.join(dist, f"{top}.zip")
        # Scoop's hash: hex SHA-256, bare or with a "sha256:" prefix.
        digest = str(entry.get("hash", "")).removeprefix("sha256:")
        if not os.path.exists(zip_path) or not SHA256.match(digest) or digest.lower() != sha256(zip_path):
            fault(at, f"hash {entry.get('hash')!r} is not the SHA-256 of dist/{top}.zip")
            continue
        expect(at, "extract_dir", entry.get("extract_dir"), top)
        binary = f"{entry.get('extract_dir')}/{str(manifest.get('bin', '')).replace(chr(92), '/')}"
        with zipfile.ZipFile(zip_path) as z:
            if binary not in z.namelist():
                fault(at, f"bin {manifest.get('bin')!r} is not in {top}.zip")
        # autoupdate, at this very version, gives back this entry, its hash
        # as Scoop reads it from the release's SHA256SUMS.
        update = ((manifest.get("autoupdate") or {}).get("architecture") or {}).get(key, {})
        at = f"{where}: autoupdate.architecture.{key}"
        url = str(update.get("url", "")).replace("$version", version)
        expect(at, "url, at this version", url, entry.get("url"))
        expect(at, "extract_dir, at this version", str(update.get("extract_dir", "")).replace("$version", version),
               entry.get("extract_dir"))
        sums_url = str((update.get("hash") or {}).get("url", "")).replace("$baseurl", url.rsplit("/", 1)[0])
        expect(at, "hash.url", sums_url, f"{release['download']}/SHA256SUMS")
        sums = {}
        if os.path.exists(os.path.join(dist, "SHA256SUMS")):
            with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
                sums = {line.split()[1].lstrip("*"): line.split()[0] for line in f if line.strip()}
        expect(at, "the hash in SHA256SUMS", sums.get(f"{top}.zip"), digest.lower())
    checkver = manifest.get("checkver") or {}
    if not URL.match(str(checkver.get("url", ""))) or "(" not in str(checkver.get("regex", "")):
        fault(where, f"checkver {checkver!r} has no URL and regex to find a newer version")


def main(dist, build, licence_path, epoch):
    release = release_facts(build)
    version = release["version"]
    licence = open(licence_path, "rb").read()
    msis = {}
    for arch, name in NAMES.items():
        top = f"thanks-{version}-{name}"
        with zipfile.ZipFile(os.path.join(dist, f"{top}.zip")) as z:
            zip_exe = z.read(f"{top}/bin/thanks.exe")
            zip_notices = z.read(f"{top}/THIRD-PARTY-NOTICES")
        msis[arch] = check_msi(dist, arch, version, release, licence, epoch, zip_exe, zip_notices)
    check_winget(dist, version, release, msis)
    check_scoop(dist, version, release)
    return fault.report("windows: the MSIs and the winget and Scoop manifests hold what they should")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
