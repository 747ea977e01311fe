#!/usr/bin/env python3
"""The release's software bill of materials, SPDX 2.3 in JSON.

    sbom.py write DIST SOURCE_TREE COMMIT EPOCH
        Writes DIST/thanks-VERSION.spdx.json: every other file of DIST with
        its SHA-256 (SHA256SUMS and signatures aside, which cover it), thanks
        itself, each target's program (every row of the targets table),
        generated from the source tarball, and the runtime linked into it, as
        SOURCE_TREE/build/PRESET/packaging/runtime.json says. The version,
        home and publisher are those the build wrote in release.json. Nothing
        in it comes from the clock or chance.
    sbom.py check DIST VERSION
        Checks the fields that SPDX 2.3 requires, and that its files and
        checksums are those of DIST. Faults are printed as "FAIL ...".
"""

import hashlib
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import Faults, beside_files, files as target_files, release as release_facts, sha256, table_or_exit  # noqa: E402

UNLISTED = re.compile(r"^SHA256SUMS$|\.asc$|\.spdx\.json$")


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def checksums(path):
    """A file's SHA1 (which SPDX 2.3 asks of every file) and SHA256."""
    with open(path, "rb") as f:
        data = f.read()
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def label(row):
    """thanks (linux-aarch64), thanks (windows-x64)"""
    return row["name"] if row["system"] == "Linux" else f"windows-{row['winget']}"


def write(dist, tree, commit, epoch):
    facts = release_facts(os.path.join(tree, "build", "default"))
    version, home, supplier = facts["version"], facts["home"], f"Organization: {facts['publisher']}"
    tarball = f"thanks-{version}.tar.gz"
    listed = sorted(f for f in os.listdir(dist) if not UNLISTED.search(f) and f not in beside_files(version))
    # The source package is its tarball (its name, checksums and address):
    # a package of no analysed files CONTAINS nothing, in SPDX 2.3.
    packages = [{
        "SPDXID": "SPDXRef-Package-thanks",
        "name": "thanks",
        "versionInfo": version,
        "supplier": supplier,
        "downloadLocation": f"{facts['download']}/{tarball}",
        "packageFileName": tarball,
        "checksums": checksums(os.path.join(dist, tarball)),
        "homepage": home,
        "filesAnalyzed": False,
        "licenseConcluded": "MIT",
        "licenseDeclared": "MIT",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "SOURCE",
    }]
    files = [{
        "SPDXID": spdx_id("File", name),
        "fileName": "./" + name,
        "checksums": checksums(os.path.join(dist, name)),
        "licenseConcluded": "NOASSERTION",
        "copyrightText": "NOASSERTION",
    } for name in listed]
    relationships = [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
         "relatedSpdxElement": "SPDXRef-Package-thanks"},
    ]
    sources = {}
    for preset, row in table_or_exit().items():
        target = label(row)
        program = spdx_id("Program", target)
        packages.append({
            "SPDXID": program,
            "name": f"thanks ({target})",
            "versionInfo": version,
            "supplier": supplier,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "MIT",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "APPLICATION",
        })
        relationships.append({"spdxElementId": program, "relationshipType": "GENERATED_FROM",
                              "relatedSpdxElement": spdx_id("File", tarball)})
        for name in target_files(row, version):
            if name in listed:
                relationships += [
                    {"spdxElementId": spdx_id("File", name), "relationshipType": "CONTAINS",
                     "relatedSpdxElement": program},
                    {"spdxElementId": spdx_id("File", name), "relationshipType": "GENERATED_FROM",
                     "relatedSpdxElement": spdx_id("File", tarball)},
                ]
        with open(os.path.join(tree, "build", preset, "packaging", "runtime.json"), encoding="utf-8") as f:
            runtime = json.load(f)
        for component in runtime:
            if "dsc" in component and component["dsc"] not in sources:
                # The release carries its source: a package of its own, the .dsc.
                sources[component["dsc"]] = spdx_id("Source", component["dsc"][:-len(".dsc")])
                packages.append({
                    "SPDXID": sources[component["dsc"]],
                    "name": component["name"],
                    "versionInfo": component["version"],
                    "supplier": "Organization: Debian",
                    "downloadLocation": f"{facts['download']}/{component['dsc']}",
                    "packageFileName": component["dsc"],
                    "checksums": checksums(os.path.join(dist, component["dsc"])),
                    "sourceInfo": "Debian source package: the .dsc and the files it lists, beside it in the release",
                    "filesAnalyzed": False,
                    "licenseConcluded": "NOASSERTION",
                    "licenseDeclared": component["licence"],
                    "copyrightText": "NOASSERTION",
                    "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                      "referenceLocator": component["purl"]}],
                    "primaryPackagePurpose": "SOURCE",
                })
            ref = spdx_id("Runtime", f"{target}-{component['name']}")
            packages.append({
                "SPDXID": ref,
                "name": component["name"],
                "versionInfo": component["version"],
                "supplier": "Organization: Debian",
                # Where it is: Debian's archive, as the purl says.
                "downloadLocation": "NOASSERTION",
                "sourceInfo": f"Debian source package, {component['source']}",
                "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": component["licence"],
                "copyrightText": "NOASSERTION",
                "comment": "Linked in from " + "; ".join(
                    f"{p} ({', '.join(fs)})" for p, fs in sorted(component["packages"].items())),
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": component["purl"]}],
                "primaryPackagePurpose": "LIBRARY",
            })
            relationships.append({"spdxElementId": program, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": ref})
            if "dsc" in component:
                relationships.append({"spdxElementId": ref, "relationshipType": "GENERATED_FROM",
                                      "relatedSpdxElement": sources[component["dsc"]]})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"thanks-{version}",
        "documentNamespace": f"{home.rstrip('/')}/spdx/thanks-{version}-{commit}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "creators": [supplier, "Tool: thanks-tools-release"],
        },
        "documentDescribes": ["SPDXRef-Package-thanks"],
        "packages": packages,
        "files": files,
        "relationships": relationships,
    }
    # SPDX asks that a licence of no SPDX name be described in the document.
    refs = sorted({r for p in packages for r in re.findall(r"LicenseRef-[\w.-]+", p.get("licenseDeclared", ""))})
    if refs:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": r, "name": r.removeprefix("LicenseRef-Debian-"),
             "extractedText": f"The licence that glibc's Debian copyright file names {r.removeprefix('LicenseRef-Debian-')}"}
            for r in refs]
    with open(os.path.join(dist, f"thanks-{version}.spdx.json"), "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")


def check(dist, version):
    where = f"dist/thanks-{version}.spdx.json"
    fault = Faults()
    try:
        with open(os.path.join(dist, f"thanks-{version}.spdx.json"), encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as error:
        print(f"FAIL {where}: cannot be read: {error}")
        return 1

    def need(obj, fields, at):
        for field in fields:
            if obj.get(field) in (None, "", []):
                fault(where, f"{at} lacks {field}")

    need(doc, ["spdxVersion", "dataLicense", "SPDXID", "name", "documentNamespace", "creationInfo"], "the document")
    if doc.get("spdxVersion") != "SPDX-2.3" or doc.get("dataLicense") != "CC0-1.0" or doc.get("SPDXID") != "SPDXRef-DOCUMENT":
        fault(where, "the document is not SPDX-2.3, CC0-1.0, SPDXRef-DOCUMENT")
    need(doc.get("creationInfo", {}), ["created", "creators"], "creationInfo")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", str(doc.get("creationInfo", {}).get("created"))):
        fault(where, f"creationInfo.created {doc.get('creationInfo', {}).get('created')!r} is not a UTC time")
    if not re.match(r"^[a-z]+://[^#]+$", str(doc.get("documentNamespace", ""))):
        fault(where, f"documentNamespace {doc.get('documentNamespace')!r} is not a URI without '#'")
    ids = {"SPDXRef-DOCUMENT"}
    for p in doc.get("packages", []):
        need(p, ["SPDXID", "name", "downloadLocation"], f"package {p.get('name')!r}")
        ids.add(p.get("SPDXID"))
    thanks = [p for p in doc.get("packages", []) if p.get("name") == "thanks"]
    if not thanks or thanks[0].get("versionInfo") != version or thanks[0].get("licenseDeclared") != "MIT":
        fault(where, f"no package thanks {version}, MIT")
    names = {p.get("name") for p in doc.get("packages", [])}
    for preset, row in table_or_exit().items():
        if f"thanks ({label(row)})" not in names:
            fault(where, f"has no package thanks ({label(row)}), the program of the target {preset}")
    listed = {}
    for f in doc.get("files", []):
        need(f, ["SPDXID", "fileName", "checksums"], f"file {f.get('fileName')!r}")
        ids.add(f.get("SPDXID"))
        sums = {c.get("algorithm"): c.get("checksumValue") for c in f.get("checksums", [])}
        if not re.fullmatch(r"[0-9a-f]{40}", str(sums.get("SHA1"))):
            fault(where, f"file {f.get('fileName')!r} has no SHA1, which SPDX 2.3 asks of every file")
        listed[str(f.get("fileName", "")).removeprefix("./")] = sums.get("SHA256")
    wanted = sorted(f for f in os.listdir(dist) if not UNLISTED.search(f) and f not in beside_files(version))
    if sorted(listed) != wanted:
        fault(where, f"lists the files {sorted(listed)}, but dist/ holds {wanted}")
    for name, digest in sorted(listed.items()):
        if os.path.exists(os.path.join(dist, name)) and digest != sha256(os.path.join(dist, name)):
            fault(where, f"the SHA-256 of {name} is {digest}, not that of dist/{name}")
    kinds = set()
    unanalysed = {p.get("SPDXID") for p in doc.get("packages", []) if p.get("filesAnalyzed") is False}
    for r in doc.get("relationships", []):
        kinds.add(r.get("relationshipType"))
        if (r.get("relationshipType") == "CONTAINS" and r.get("spdxElementId") in unanalysed or
                r.get("relationshipType") == "CONTAINED_BY" and r.get("relatedSpdxElement") in unanalysed):
            fault(where, f"{r}: a package of no analysed files contains nothing, in SPDX 2.3")
        for end in ("spdxElementId", "relatedSpdxElement"):
            if r.get(end) not in ids:
                fault(where, f"a {r.get('relationshipType')} relationship names {r.get(end)!r}, which it does not hold")
    for kind in ("DESCRIBES", "CONTAINS", "STATIC_LINK", "GENERATED_FROM"):
        if kind not in kinds:
            fault(where, f"holds no {kind} relationship")
    return fault.report(f"{where}: SPDX's required fields, every target, and dist/'s files and sums")


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(*sys.argv[2:])
    else:
        sys.exit(check(*sys.argv[2:]))
