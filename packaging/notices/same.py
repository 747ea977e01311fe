"""How a signed release's SBOM equals an unsigned rebuild's: the same but
for the digests of the files that differ only by a signature (DIFFERING)."""

import json

LISTS = True


def same(released, rebuilt, differing):
    def rest(path):
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        document["files"] = [f for f in document.get("files", [])
                             if f.get("fileName", "").removeprefix("./") not in differing]
        return document
    return "the same, but for the digests of files signed" if rest(released) == rest(rebuilt) else None
