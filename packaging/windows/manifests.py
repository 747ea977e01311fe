#!/usr/bin/python3
"""Write the winget and Scoop manifests of a release into its dist/ folder.

    manifests.py RELEASE_JSON DIST

RELEASE_JSON is what a Windows build made from release.json.in; DIST holds
the MSIs and zips of both architectures. Hashes are those of the files in
DIST, and the codes are read from each MSI's own Property table.
"""

import hashlib
import json
import os
import sys

import yaml

import msitables

MANIFEST_VERSION = "1.6.0"
# winget's architecture, and the names in the files: thanks-1.0.0-win32.msi.
ARCHITECTURES = {"x86": "win32", "x64": "win64"}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest().upper()


def dump(path, header, document):
    with open(path, "w", encoding="utf-8") as f:
        f.write(header)
        yaml.safe_dump(document, f, sort_keys=False, allow_unicode=True, width=1000)


def main(release_json, dist):
    with open(release_json, encoding="utf-8") as f:
        release = json.load(f)
    version, identifier = release["version"], release["identifier"]

    installers, scoop_architectures = [], {}
    for arch, name in ARCHITECTURES.items():
        msi = f"thanks-{version}-{name}.msi"
        top = f"thanks-{version}-{name}"
        properties = msitables.properties(os.path.join(dist, msi))
        installers.append({
            "Architecture": arch,
            "InstallerType": "msi",
            "Scope": "machine",
            "InstallerUrl": f"{release['download']}/{msi}",
            "InstallerSha256": sha256(os.path.join(dist, msi)),
            "ProductCode": properties["ProductCode"],
            "AppsAndFeaturesEntries": [{
                "DisplayName": properties["ProductName"],
                "Publisher": properties["Manufacturer"],
                "DisplayVersion": properties["ProductVersion"],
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
            "Scope": "user",
            "InstallerUrl": f"{release['download']}/{top}.zip",
            "InstallerSha256": sha256(os.path.join(dist, f"{top}.zip")),
        })
        scoop_architectures["32bit" if arch == "x86" else "64bit"] = {
            "url": f"{release['download']}/{top}.zip",
            "hash": sha256(os.path.join(dist, f"{top}.zip")).lower(),
            "extract_dir": top,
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
        "PackageName": release["name"],
        "PackageUrl": release["home"],
        "License": release["license"],
        "Copyright": release["copyright"],
        "ShortDescription": release["summary"],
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
    }
    with open(os.path.join(dist, "thanks.json"), "w", encoding="utf-8") as f:
        json.dump(scoop, f, indent=4)
        f.write("\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
