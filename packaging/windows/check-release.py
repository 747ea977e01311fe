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

import yaml

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import Faults, msi_properties, msi_table, release as release_facts, sha256, table_or_exit  # noqa: E402

WINDOWS = [row for row in table_or_exit().values() if row["system"] == "Windows"]
NAMES = {row["winget"]: row["name"] for row in WINDOWS}
SCOOP_ARCH = {row["winget"]: row["scoop"] for row in WINDOWS}
UPGRADE_CODES = {row["winget"]: row["upgrade_code"] for row in WINDOWS}
ENVIRONMENT_ROW = ["PATH", "=-*PATH", "[~];[INSTALLDIR]", "Program"]
# From winget's 1.6.0 schemas.
IDENTIFIER = re.compile(r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$')
URL = re.compile(r"^[Hh][Tt][Tt][Pp][Ss]?://.+$")
SHA256 = re.compile(r"^[A-Fa-f0-9]{64}$")
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
ENUMS = {
    "Architecture": {"x86", "x64", "arm", "arm64", "neutral"},
    "InstallerType": {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa", "portable"},
    "NestedInstallerType": {"msix", "msi", "appx", "exe", "inno", "nullsoft", "wix", "burn", "portable"},
    "Scope": {"user", "machine"},
    "UpgradeBehavior": {"install", "uninstallPrevious", "deny"},
}
REQUIRED = {
    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
    "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                      "License", "ShortDescription", "ManifestType", "ManifestVersion"],
}

fault = Faults()
expect = fault.expect


def check_msi(dist, arch, version, release, licence, epoch, zip_exe, zip_notices):
    name = f"thanks-{version}-{NAMES[arch]}.msi"
    msi, where = os.path.join(dist, name), f"dist/{name}"
    properties = msi_properties(msi)
    expect(where, "ProductName", properties.get("ProductName"), "thanks")
    expect(where, "ProductVersion", properties.get("ProductVersion"), version)
    expect(where, "Manufacturer", properties.get("Manufacturer"), release["publisher"])
    expect(where, "UpgradeCode", properties.get("UpgradeCode"), "{%s}" % UPGRADE_CODES[arch])
    expect(where, "ALLUSERS (installs for the machine)", properties.get("ALLUSERS"), "1")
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


def check_fields(where, document, kind):
    for field in REQUIRED[kind]:
        if field not in document:
            fault(where, f"lacks {field}, which winget requires")
    expect(where, "ManifestType", document.get("ManifestType"), kind)
    manifest_version = str(document.get("ManifestVersion", ""))
    if not re.match(r"^\d+\.\d+\.\d+$", manifest_version) or \
            tuple(map(int, manifest_version.split("."))) < (1, 6, 0):
        fault(where, f"ManifestVersion {manifest_version!r} is not 1.6.0 or later")
    if not IDENTIFIER.match(str(document.get("PackageIdentifier", ""))):
        fault(where, f"PackageIdentifier {document.get('PackageIdentifier')!r} is not of winget's form")


def check_enums(where, document):
    for field, allowed in ENUMS.items():
        if field in document and document[field] not in allowed:
            fault(where, f"{field} is {document[field]!r}, not one of {sorted(allowed)}")


def check_winget(dist, version, release, msis):
    identifier = release["identifier"]
    documents = {}
    for kind, suffix in (("version", ""), ("installer", ".installer"), ("defaultLocale", ".locale.en-US")):
        name = f"{identifier}{suffix}.yaml"
        where = f"dist/{name}"
        try:
            with open(os.path.join(dist, name), encoding="utf-8") as f:
                documents[kind] = yaml.safe_load(f)
        except (OSError, yaml.YAMLError) as error:
            fault(where, f"cannot be read: {error}")
            continue
        check_fields(where, documents[kind], kind)
        expect(where, "PackageIdentifier", documents[kind].get("PackageIdentifier"), identifier)
        expect(where, "PackageVersion", documents[kind].get("PackageVersion"), version)
    if "defaultLocale" in documents:
        locale, where = documents["defaultLocale"], f"dist/{identifier}.locale.en-US.yaml"
        expect(where, "Publisher", locale.get("Publisher"), release["publisher"])
        expect(where, "License", locale.get("License"), "MIT")
        if not URL.match(str(locale.get("PackageUrl", ""))):
            fault(where, f"PackageUrl {locale.get('PackageUrl')!r} is not a URL")
    if "installer" not in documents:
        return
    manifest, where = documents["installer"], f"dist/{identifier}.installer.yaml"
    check_enums(where, manifest)
    expect(where, "UpgradeBehavior", manifest.get("UpgradeBehavior"), "install")
    expect(where, "Commands", manifest.get("Commands"), ["thanks"])
    seen = []
    for i, installer in enumerate(manifest.get("Installers") or []):
        at = f"{where}: Installers[{i}]"
        for field in ("Architecture", "InstallerUrl", "InstallerSha256"):
            if field not in installer:
                fault(at, f"lacks {field}, which winget requires")
        check_enums(at, installer)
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
        seen.append((arch, installer.get("InstallerType"), installer.get("Scope"), file))
        if installer.get("InstallerType") == "msi" and arch in msis:
            properties = msis[arch]
            expect(at, "ProductCode", installer.get("ProductCode"), properties.get("ProductCode"))
            entry = {"DisplayName": "thanks", "Publisher": release["publisher"], "DisplayVersion": version,
                     "ProductCode": properties.get("ProductCode"), "UpgradeCode": properties.get("UpgradeCode")}
            expect(at, "AppsAndFeaturesEntries", installer.get("AppsAndFeaturesEntries"), [entry])
        if installer.get("InstallerType") == "zip":
            nested = installer.get("NestedInstallerFiles") or [{}]
            expect(at, "NestedInstallerType", installer.get("NestedInstallerType"), "portable")
            expect(at, "PortableCommandAlias", nested[0].get("PortableCommandAlias"), "thanks")
            inside = nested[0].get("RelativeFilePath", "").replace("\\", "/")
            with zipfile.ZipFile(os.path.join(dist, file)) as z:
                if inside not in z.namelist():
                    fault(at, f"RelativeFilePath {inside!r} is not in {file}")
    wanted = []
    for arch, name in NAMES.items():
        wanted += [(arch, "msi", "machine", f"thanks-{version}-{name}.msi"),
                   (arch, "zip", "user", f"thanks-{version}-{name}.zip")]
    expect(where, "the installers (Architecture, InstallerType, Scope, file)", sorted(seen), sorted(wanted))


def check_scoop(dist, version, release):
    where = "dist/thanks.json"
    try:
        with open(os.path.join(dist, "thanks.json"), encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError) as error:
        fault(where, f"cannot be read: {error}")
        return
    for field in ("version", "description", "homepage", "license", "architecture", "bin"):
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
