#!/usr/bin/python3
"""Write the winget and Scoop manifests of a release into its dist/ folder,
and latest.json, the newest version, which Scoop's checkver reads.

    manifests.py BUILD DIST

BUILD is a build tree, whose packaging/release.json holds the release's
facts; DIST holds the MSIs and zips of every Windows target of the targets
table. Hashes are those of the files in DIST, and the codes are read from
each MSI's own Property table.
"""

import json
import os
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import files, msi_properties, release as release_facts, sha256 as sha256_hex, table_or_exit  # noqa: E402

MANIFEST_VERSION = "1.12.0"
# What winget passes the MSI for --location, <INSTALLPATH> the user's folder
# (the MSI installs into INSTALLDIR; winget's own default is TARGETDIR).
INSTALL_LOCATION = 'INSTALLDIR="<INSTALLPATH>"'
# Published at the download address, replaced by each release: the newest
# version, which Scoop's checkver reads.
LATEST = "latest.json"


def sha256(path):
    return sha256_hex(path).upper()


def release_notes(build, version):
    """The CHANGELOG entry of VERSION, as the Linux BUILD holds it: its
    lines, unindented."""
    with open(os.path.join(build, "packaging", "changelog"), encoding="utf-8") as f:
        entries = f.read().split("\n -- ")
    for entry in entries:
        lines = entry.strip("\n").splitlines()
        heading = next((i for i, line in enumerate(lines) if line.startswith("thanks (")), None)
        if heading is not None and lines[heading].startswith(f"thanks ({version})"):
            return "\n".join(line.strip() for line in lines[heading + 1:] if line.strip())
    raise SystemExit(f"manifests.py: CHANGELOG has no entry of {version}")


def dump(path, header, document):
    # The schema header that winget's repository asks of each manifest.
    # (Its schema's own $id: defaultLocale, as winget's repository writes it.)
    schema = document["ManifestType"]
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{schema}.{MANIFEST_VERSION}.schema.json\n")
        f.write(header)
        yaml.safe_dump(document, f, sort_keys=False, allow_unicode=True, width=1000)


def main(build, dist):
    release = release_facts(build)
    version, identifier = release["version"], release["identifier"]

    installers, scoop_architectures, scoop_updates = [], {}, {}
    for row in (r for r in table_or_exit().values() if r["system"] == "Windows"):
        arch, name = row["winget"], row["name"]
        zip_file, msi = files(row, version)
        top = zip_file[:-len(".zip")]
        properties = msi_properties(os.path.join(dist, msi))
        # The MSI first, and the zip with no scope: winget prefers an
        # installer of the preferred scope (user, by default), then the one
        # listed first, and --scope user drops only installers that say
        # another scope. So a plain install and --scope machine take the MSI,
        # and --scope user the zip (packaging/windows/check).
        installers.append({
            "Architecture": arch,
            "InstallerType": "msi",
            "Scope": "machine",
            "InstallerUrl": f"{release['download']}/{msi}",
            "InstallerSha256": sha256(os.path.join(dist, msi)),
            "InstallerSwitches": {"InstallLocation": INSTALL_LOCATION},
            "ProductCode": properties["ProductCode"],
            "AppsAndFeaturesEntries": [{
                "DisplayName": properties["ProductName"],
                "Publisher": properties["Manufacturer"],
                "ProductCode": properties["ProductCode"],
                "UpgradeCode": properties["UpgradeCode"],
            }],
        })
        # The zip, for a user without the right to install for the machine.
        installers.append({
            "Architecture": arch,
            "InstallerType": "zip",
            "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{
                "RelativeFilePath": f"{top}\\bin\\thanks.exe",
                "PortableCommandAlias": "thanks",
            }],
            "InstallerUrl": f"{release['download']}/{top}.zip",
            "InstallerSha256": sha256(os.path.join(dist, f"{top}.zip")),
        })
        scoop_architectures[row["scoop"]] = {
            "url": f"{release['download']}/{top}.zip",
            "hash": sha256(os.path.join(dist, f"{top}.zip")).lower(),
            "extract_dir": top,
        }
        # What Scoop's checkver -u writes for a newer version: the same names
        # with $version, and the hash read from that release's SHA256SUMS.
        at_version = f"thanks-$version-{name}"
        scoop_updates[row["scoop"]] = {
            "url": f"{release['download_base']}/$version/{at_version}.zip",
            "extract_dir": at_version,
            "hash": {"url": "$baseurl/SHA256SUMS"},
        }

    header = f"# The {release['name']} {version} release, for the winget community repository.\n"
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    dump(os.path.join(dist, f"{identifier}.yaml"), header, {
        **common,
        "DefaultLocale": "en-US",
        "ManifestType": "version",
        "ManifestVersion": MANIFEST_VERSION,
    })
    dump(os.path.join(dist, f"{identifier}.installer.yaml"), header, {
        **common,
        "InstallerLocale": "en-US",
        "UpgradeBehavior": "install",
        "Commands": ["thanks"],
        "ReleaseDate": release["release_date"],
        "Installers": installers,
        "ManifestType": "installer",
        "ManifestVersion": MANIFEST_VERSION,
    })
    dump(os.path.join(dist, f"{identifier}.locale.en-US.yaml"), header, {
        **common,
        "PackageLocale": "en-US",
        "Publisher": release["publisher"],
        "PublisherUrl": release["home"],
        # The home page, where its publisher is reached.
        "PublisherSupportUrl": release["home"],
        "Author": release["publisher"],
        "PackageName": release["name"],
        "PackageUrl": release["home"],
        "License": release["license"],
        "LicenseUrl": release["license_url"],
        "ReleaseNotes": release_notes(build, version),
        "ReleaseNotesUrl": release["release_notes_url"],
        "Copyright": release["copyright"],
        "ShortDescription": release["summary"],
        "Description": release["description"],
        "Moniker": release["name"],
        "Tags": ["command-line"],
        "ManifestType": "defaultLocale",
        "ManifestVersion": MANIFEST_VERSION,
    })
    scoop = {
        "version": version,
        "description": release["summary"],
        "homepage": release["home"],
        "license": release["license"],
        "architecture": scoop_architectures,
        "bin": "bin\\thanks.exe",
        # The newest version, from the file that each release replaces.
        "checkver": {"url": f"{release['download_base']}/{LATEST}", "jsonpath": "$.version"},
        "autoupdate": {"architecture": scoop_updates},
    }
    with open(os.path.join(dist, "thanks.json"), "w", encoding="utf-8") as f:
        json.dump(scoop, f, indent=4)
        f.write("\n")
    with open(os.path.join(dist, LATEST), "w", encoding="utf-8") as f:
        json.dump({"version": version}, f)
        f.write("\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
