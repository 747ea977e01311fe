"""The rules of winget's published manifest schemas, version 1.12.0 (the
JSON schemas in winget-cli's schemas/JSON/manifests/v1.12.0), for the
manifests this project writes: every field that a manifest of each type may
hold, and for those it uses their type, pattern, lengths, enumeration and
item rules. A field the schema does not know is a fault, as it is to winget's
validation.

    problems(document, kind)   the faults of one manifest, as sentences
"""

import datetime
import re

# The versions that winget's community repository accepts today: the
# recommended one first. Older ones are deprecated there and refused.
ACCEPTED = ["1.12.0", "1.10.0"]

IDENTIFIER = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
VERSION = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
SHA256 = r"^[A-Fa-f0-9]{64}$"
NUMBER = r"(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
MANIFEST_VERSION = rf"^{NUMBER}(\.{NUMBER}){{2}}$"


def text(pattern=None, low=None, high=None, enum=None):
    return {"type": str, "pattern": pattern, "min": low, "max": high, "enum": enum}


def array(item, high=None, unique=True, low=None):
    return {"type": list, "item": item, "max": high, "min": low, "unique": unique}


def obj(fields, required=()):
    return {"type": dict, "fields": fields, "required": list(required)}


ANY = {"type": None}
Url = text(URL, None, 2048)
ProductCode = text(None, 1, 255)
INSTALLER_TYPES = ["msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa", "portable", "font"]
COMMON = {
    "PackageIdentifier": text(IDENTIFIER, None, 128),
    "PackageVersion": text(VERSION, None, 128),
    "ManifestVersion": text(MANIFEST_VERSION),
}
INSTALLER_FIELDS = {
    "InstallerLocale": text(LOCALE, None, 20),
    "Platform": array(text(enum=["Windows.Desktop", "Windows.Universal"]), 2),
    "MinimumOSVersion": text(rf"^{NUMBER}(\.{NUMBER}){{0,3}}$"),
    "InstallerType": text(enum=INSTALLER_TYPES),
    "NestedInstallerType": text(enum=[t for t in INSTALLER_TYPES if t not in ("zip", "pwa")]),
    "NestedInstallerFiles": array(obj({"RelativeFilePath": text(None, 1, 512),
                                       "PortableCommandAlias": text(None, 1, 40)}, ["RelativeFilePath"]), 1024, False),
    "Scope": text(enum=["user", "machine"]),
    "InstallModes": array(text(enum=["interactive", "silent", "silentWithProgress"]), 3),
    "InstallerSwitches": obj({name: text(None, 1, 2048 if name == "Custom" else 512) for name in (
        "Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade", "Custom", "Repair")}),
    "InstallerSuccessCodes": ANY, "ExpectedReturnCodes": ANY,
    "UpgradeBehavior": text(enum=["install", "uninstallPrevious", "deny"]),
    "Commands": array(text(None, 1, 40), 16),
    "Protocols": ANY, "FileExtensions": ANY, "Dependencies": ANY, "PackageFamilyName": ANY,
    "ProductCode": ProductCode,
    "Capabilities": ANY, "RestrictedCapabilities": ANY, "Markets": ANY, "InstallerAbortsTerminal": ANY,
    "ReleaseDate": {"type": "date"},
    "InstallLocationRequired": ANY, "RequireExplicitUpgrade": ANY, "DisplayInstallWarnings": ANY,
    "UnsupportedOSArchitectures": ANY,
    "UnsupportedArguments": array(text(enum=["log", "location"])),
    "AppsAndFeaturesEntries": array(obj({
        "DisplayName": text(None, 1, 256), "Publisher": text(None, 1, 256), "DisplayVersion": text(None, 1, 128),
        "ProductCode": ProductCode, "UpgradeCode": ProductCode, "InstallerType": text(enum=INSTALLER_TYPES)}), 128),
    "ElevationRequirement": text(enum=["elevationRequired", "elevationProhibited", "elevatesSelf"]),
    "InstallationMetadata": ANY, "DownloadCommandProhibited": ANY,
    "RepairBehavior": text(enum=["modify", "uninstaller", "installer"]),
    "ArchiveBinariesDependOnPath": ANY, "Authentication": ANY,
}
INSTALLER = obj({
    **INSTALLER_FIELDS,
    "Architecture": text(enum=["x86", "x64", "arm", "arm64", "neutral"]),
    "InstallerUrl": text(URL, None, 2048),
    "InstallerSha256": text(SHA256),
    "SignatureSha256": text(SHA256),
}, ["Architecture", "InstallerUrl", "InstallerSha256"])
Tag = text(None, 1, 40)
SCHEMAS = {
    "version": obj({**COMMON, "DefaultLocale": text(LOCALE, None, 20), "ManifestType": text(enum=["version"])},
                   ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"]),
    "installer": obj({**COMMON, **INSTALLER_FIELDS, "Channel": text(None, 1, 16),
                      "Installers": array(INSTALLER, 1024, False, 1), "ManifestType": text(enum=["installer"])},
                     ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"]),
    "defaultLocale": obj({
        **COMMON,
        "PackageLocale": text(LOCALE, None, 20),
        "Publisher": text(None, 2, 256), "PublisherUrl": Url, "PublisherSupportUrl": Url, "PrivacyUrl": Url,
        "Author": text(None, 2, 256), "PackageName": text(None, 2, 256), "PackageUrl": Url,
        "License": text(None, 3, 512), "LicenseUrl": Url, "Copyright": text(None, 3, 512), "CopyrightUrl": Url,
        "ShortDescription": text(None, 3, 256), "Description": text(None, 3, 10000),
        "Moniker": Tag, "Tags": array(Tag, 16), "Agreements": ANY,
        "ReleaseNotes": text(None, 1, 10000), "ReleaseNotesUrl": Url, "PurchaseUrl": Url,
        "InstallationNotes": text(None, 1, 10000), "Documentations": ANY, "Icons": ANY,
        "ManifestType": text(enum=["defaultLocale"]),
    }, ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
        "ShortDescription", "ManifestType", "ManifestVersion"]),
}


def check(value, rule, at, out):
    kind = rule["type"]
    if kind is None:
        return
    if kind == "date":
        try:
            datetime.date.fromisoformat(str(value))
        except ValueError:
            out.append(f"{at} is {value!r}, not a date")
        return
    if not isinstance(value, kind):
        out.append(f"{at} is {value!r}, not a {kind.__name__}")
        return
    if kind is str:
        if rule["pattern"] and not re.search(rule["pattern"], value):
            out.append(f"{at} {value!r} does not match {rule['pattern']}")
        if rule["min"] is not None and len(value) < rule["min"]:
            out.append(f"{at} {value!r} is shorter than {rule['min']}")
        if rule["max"] is not None and len(value) > rule["max"]:
            out.append(f"{at} {value!r} is longer than {rule['max']}")
        if rule["enum"] and value not in rule["enum"]:
            out.append(f"{at} is {value!r}, not one of {rule['enum']}")
    elif kind is list:
        if rule["max"] is not None and len(value) > rule["max"]:
            out.append(f"{at} has {len(value)} items, more than {rule['max']}")
        if rule["min"] is not None and len(value) < rule["min"]:
            out.append(f"{at} has {len(value)} items, fewer than {rule['min']}")
        if rule["unique"] and len({repr(v) for v in value}) != len(value):
            out.append(f"{at} repeats an item")
        for i, item in enumerate(value):
            check(item, rule["item"], f"{at}[{i}]", out)
    else:
        where = at or "the manifest"
        for field in rule["required"]:
            if field not in value:
                out.append(f"{where} lacks {field}, which the schema requires")
        for field, item in value.items():
            if field not in rule["fields"]:
                out.append(f"{where} has {field}, which the schema does not know")
            else:
                check(item, rule["fields"][field], f"{at}.{field}" if at else field, out)


def problems(document, kind):
    out = []
    check(document, SCHEMAS[kind], "", out)
    if document.get("ManifestVersion") not in ACCEPTED:
        out.append(f"ManifestVersion {document.get('ManifestVersion')!r} is not one that winget's community "
                   f"repository accepts ({', '.join(ACCEPTED)})")
    return out
