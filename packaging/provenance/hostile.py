#!/usr/bin/env python3
"""What tools/verify-release refuses: a table of hostile copies of a signed
release, each made beside it (hard links, a changed file written anew) and
each refused in a FAIL line that names the file at fault, never a
traceback; and the genuine release accepted, naming its signer.

    hostile.py SIGNED KEY PRIMARY FOREIGN

SIGNED is the signed release, KEY the project's public key (a file),
PRIMARY its primary fingerprint, FOREIGN the fingerprint of another key in
the caller's keyring (GNUPGHOME), which may sign and which the caller
trusts: the release key's secret is there too, so that a statement can be
signed again around a hostile payload. A line "FAIL ..." for each case that
is not refused as it should be.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import provenance  # noqa: E402

SIGNED, KEY, PRIMARY, FOREIGN = sys.argv[1:5] if len(sys.argv) == 5 else sys.exit(__doc__)
NAMES = sorted(os.listdir(SIGNED))
TARBALL = next(n for n in NAMES if n.startswith("thanks-") and n.endswith(".tar.gz") and n.count("-") == 1)
STATEMENT = next(n for n in NAMES if n.endswith(".intoto.jsonl"))


def sign(data, *options):
    return subprocess.run(["gpg", "--batch", "--yes", *options, "--output", "-"], input=data,
                          capture_output=True, check=True).stdout


def envelope(copy):
    with open(os.path.join(copy, STATEMENT), encoding="utf-8") as f:
        return json.loads(f.read())


def write(copy, name, data):
    path = os.path.join(copy, name)
    if os.path.lexists(path):
        os.unlink(path)  # a hard link to the release's own: never written through
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def resigned(copy, statement):
    """The statement, as an envelope signed by the release key: what only a
    faulty producer, or the key's thief, could make."""
    write(copy, STATEMENT, json.dumps(provenance.envelope(statement, PRIMARY), sort_keys=True) + "\n")


def link_in_place(copy):
    outside = os.path.join(os.path.dirname(copy), "LICENSE.txt.elsewhere")
    shutil.copy(os.path.join(SIGNED, "LICENSE.txt"), outside)
    os.unlink(os.path.join(copy, "LICENSE.txt"))
    os.symlink(outside, os.path.join(copy, "LICENSE.txt"))


def folder_in_place(copy):
    os.unlink(os.path.join(copy, "CHANGELOG.txt"))
    os.mkdir(os.path.join(copy, "CHANGELOG.txt"))


def subject_twice(copy):
    statement = json.loads(base64.b64decode(envelope(copy)["payload"]))
    first, second = statement["subject"][0], statement["subject"][1]
    statement["subject"].insert(0, {"name": second["name"], "digest": first["digest"]})
    resigned(copy, statement)


def second_envelope(copy):
    with open(os.path.join(copy, STATEMENT), encoding="utf-8") as f:
        line = f.read()
    forged = json.loads(line)
    forged["signatures"] = []
    write(copy, STATEMENT, line + json.dumps(forged) + "\n")


def payload_twice(copy):
    original = envelope(copy)
    statement = json.loads(base64.b64decode(original["payload"]))
    statement["subject"] = statement["subject"][1:]
    forged = base64.b64encode(json.dumps(statement).encode()).decode()
    # Read first-wins, the forged payload; last-wins, the signed one.
    text = json.dumps(original, sort_keys=True)
    write(copy, STATEMENT, text.replace('"payload": ', f'"payload": "{forged}", "payload": ', 1) + "\n")


def signature_not_base64(copy):
    forged = envelope(copy)
    forged["signatures"][0]["sig"] = "@@ not base64 @@"
    write(copy, STATEMENT, json.dumps(forged) + "\n")


def signature_of_another_type(copy):
    forged = envelope(copy)
    forged["signatures"] = [forged["signatures"][0]["sig"]]
    write(copy, STATEMENT, json.dumps(forged) + "\n")


def sums_by_another_key(copy):
    with open(os.path.join(copy, "SHA256SUMS"), "rb") as f:
        write(copy, "SHA256SUMS.asc", sign(f.read(), "--local-user", FOREIGN, "--armor", "--detach-sign"))


def signed_text_as_signature(copy):
    write(copy, f"{TARBALL}.asc", sign(b"Any text the project's key once signed.\n", "--local-user", PRIMARY,
                                       "--clearsign"))


def sums_name_twice(copy):
    with open(os.path.join(copy, "SHA256SUMS"), encoding="ascii") as f:
        lines = f.read().splitlines()
    write(copy, "SHA256SUMS", "\n".join(lines + [lines[0]]) + "\n")


def file_not_listed(copy):
    write(copy, "extra.sh", "#!/bin/sh\n")


# (what, the change, the file a FAIL line must name, verify-release's options)
CASES = [
    ("a symbolic link in place of a listed file", link_in_place, "LICENSE.txt", ["--key", KEY]),
    ("a folder in place of a listed file", folder_in_place, "CHANGELOG.txt", ["--key", KEY]),
    ("a statement that names a file twice, first with another's digest", subject_twice, STATEMENT,
     ["--key", KEY]),
    ("a second envelope after the first", second_envelope, STATEMENT, ["--key", KEY]),
    ("an envelope that holds payload twice", payload_twice, STATEMENT, ["--key", KEY]),
    ("a signature that is not base64", signature_not_base64, STATEMENT, ["--key", KEY]),
    ("a signature of another JSON type", signature_of_another_type, STATEMENT, ["--key", KEY]),
    ("the sums signed by another key that the caller has", sums_by_another_key, "SHA256SUMS.asc",
     ["--fingerprint", PRIMARY]),
    ("a text signed by the project's key as the tarball's signature", signed_text_as_signature,
     f"{TARBALL}.asc", ["--key", KEY]),
    ("sums that name a file twice", sums_name_twice, "SHA256SUMS", ["--key", KEY]),
    ("a file that the sums do not list", file_not_listed, "extra.sh", ["--key", KEY]),
]


def verify(folder, options):
    return subprocess.run([os.path.join(ROOT, "tools", "verify-release"), folder, *options],
                          capture_output=True, text=True)


def main():
    failed = []
    said = verify(SIGNED, ["--key", KEY])
    if said.returncode or f"by {PRIMARY}" not in said.stdout:
        failed.append(f"FAIL the genuine release: not accepted as signed by {PRIMARY}: {said.stdout}{said.stderr}")
    said = verify(SIGNED, [])
    if said.returncode == 0 or "--key" not in said.stderr:
        failed.append(f"FAIL no key given: not refused, or not saying to give one: {said.stdout}{said.stderr}")
    for what, change, named, options in CASES:
        with tempfile.TemporaryDirectory() as work:
            copy = os.path.join(work, "release")
            os.mkdir(copy)
            for name in NAMES:
                os.link(os.path.join(SIGNED, name), os.path.join(copy, name))
            change(copy)
            said = verify(copy, options)
        output = said.stdout + said.stderr
        if said.returncode != 1 or "Traceback" in output:
            failed.append(f"FAIL {what}: verify-release ended with {said.returncode}: {output}")
        elif f"\nFAIL {named}: " not in "\n" + said.stdout:
            failed.append(f"FAIL {what}: refused, but naming no fault of {named}: {said.stdout}")
    print("\n".join(failed) if failed else f"verify-release refuses each of {len(CASES)} hostile releases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
