#!/usr/bin/env python3
"""The key policy of the release's and the repositories' OpenPGP keys.

    packaging/keys.py FINGERPRINT...   each key held to the policy; exit
                                       status 1, saying why, where one fails

A key is named by its full fingerprint and is in the caller's keyring
(GNUPGHOME honoured). It signs as Debian 13's apt and dnf accept: RSA of at
least 3072 bits or an elliptic curve, never DSA, self-signatures over no
hash weaker than SHA-256. It expires, and not within DAYS days: the indexes
are valid for 30 and re-signed every week, and a key that lapses on users'
machines stops their updates.
"""

import subprocess
import sys
import time

DAYS = 90
RSA = {"1", "2", "3"}
STRONG_CURVES = {"ed25519", "ed448", "nistp256", "nistp384", "nistp521", "brainpoolP256r1", "brainpoolP384r1",
                 "brainpoolP512r1"}
WEAK_HASHES = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}
EXTEND = "gpg --quick-set-expire {key} 2y; gpg --quick-set-expire {key} 2y '*'"


def gpg(*args, data=None):
    return subprocess.run(["gpg", "--batch", *args], input=data, capture_output=True)


def day(seconds):
    return time.strftime("%Y-%m-%d", time.gmtime(seconds))


def problems(key, now=None, days=DAYS):
    """What keeps KEY from signing, each a sentence; none where it may."""
    now = now or time.time()
    hexdigits = set("0123456789abcdefABCDEF")
    if len(key) not in (40, 64) or not set(key) <= hexdigits:
        return [f"{key!r} is no full fingerprint (40 hexadecimal digits): name the key by its fingerprint,"
                " which `gpg --list-keys --with-colons` shows on its fpr line"]
    listed = gpg("--with-colons", "--fixed-list-mode", "--list-keys", key)
    rows = [line.split(":") for line in listed.stdout.decode().splitlines() if not line.startswith("tru:")]
    fingerprints = [row[9] for row in rows if row[0] == "fpr"]
    if listed.returncode or not rows or rows[0][0] != "pub" or fingerprints[:1] != [key.upper()]:
        return [f"no key {key} in the keyring (its primary key's fingerprint)"]
    found = []
    # The primary key, and each subkey that signs and is not revoked.
    keys = []
    for row in rows:
        if row[0] == "pub" or (row[0] == "sub" and "s" in row[11] and row[1] != "r"):
            keys.append(row)
    for row in keys:
        what = f"the key {key}" if row[0] == "pub" else f"its signing subkey {row[4]}"
        algorithm, bits, curve = row[3], int(row[2] or 0), row[16] if len(row) > 16 else ""
        if algorithm == "17":
            found.append(f"{what} is DSA, which current apt and dnf refuse: make an RSA (3072 bits or more)"
                         " or Ed25519 key")
        elif algorithm in RSA and bits < 3072:
            found.append(f"{what} is RSA of {bits} bits, which Debian 13's apt refuses: make one of 3072 bits"
                         " or more")
        elif algorithm not in RSA and curve not in STRONG_CURVES:
            found.append(f"{what} uses algorithm {algorithm} {curve}, which current apt and dnf do not take")
        expires = int(row[6]) if row[6] else None
        if row[1] == "e" or (expires is not None and expires <= now):
            if row[0] == "pub":
                found.append(f"{what} expired on {day(expires) if expires else 'a past date'}: extend it"
                             f" ({EXTEND.format(key=key)}), or sign with another")
        elif expires is None:
            if row[0] == "pub":
                found.append(f"{what} has no expiry date: give it one ({EXTEND.format(key=key)}), and roll"
                             " to a new key before it comes (RELEASING.md: the key policy)")
        elif expires < now + days * 86400:
            found.append(f"{what} expires on {day(expires)}, within {days} days: roll to a new key before"
                         " then (RELEASING.md: the key policy)")
    if not any("s" in row[11] and row[1] not in "er" for row in keys):
        found.append(f"the key {key} has no signing key that is valid today")
    # Self-signatures over a weak hash: current apt and dnf ignore them, and
    # then the key's user id or subkey with them.
    exported = gpg("--export", "--export-options", "export-minimal", key)
    packets = gpg("--list-packets", data=exported.stdout).stdout.decode(errors="replace")
    for block in packets.split(":signature packet:")[1:]:
        for line in block.splitlines():
            if line.strip().startswith("digest algo "):
                algorithm = line.split()[2].rstrip(",")
                if algorithm in WEAK_HASHES:
                    found.append(f"the key {key} carries a self-signature over {WEAK_HASHES[algorithm]}, which"
                                 " current apt and dnf refuse: sign it again (gpg --quick-set-expire renews them)")
                break
    return list(dict.fromkeys(found))


def can_sign(key):
    """An error where gpg cannot sign with KEY now, unattended (a passphrase
    that no agent holds, say); None where it can."""
    done = gpg("--local-user", key, "--detach-sign", "--output", "-", data=b"thanks\n")
    if done.returncode or not done.stdout:
        return (f"cannot sign with {key} unattended ({done.stderr.decode(errors='replace').strip()}): cache its"
                " passphrase in gpg-agent first, or sign where it can be typed")
    return None


def signers(keyring, signature, signed):
    """What gpgv says of SIGNATURE (a file), a detached signature of SIGNED
    (a file) by a key of KEYRING: (the primary keys' fingerprints of its good
    signatures, and why none counts where gpgv saw a signed text or a bad or
    expired signature, else None)."""
    said = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, signature, signed],
                          capture_output=True, text=True, errors="replace")
    status = [line.split()[1:] for line in said.stdout.splitlines() if line.startswith("[GNUPG:] ")]
    kinds = {fields[0] for fields in status if fields}
    if "PLAINTEXT" in kinds or "not a detached signature" in said.stderr:
        return [], "is not a detached signature (a signed text carries what it signs, not this file)"
    if kinds & {"BADSIG", "EXPKEYSIG", "REVKEYSIG", "EXPSIG"}:
        return [], "holds a signature that is bad, expired or by an expired or revoked key"
    return sorted({fields[10] for fields in status if fields[0] == "VALIDSIG" and len(fields) > 10}), None


def main(argv):
    if not argv:
        sys.exit(__doc__)
    found = [p for key in argv for p in problems(key)]
    for line in found:
        print(f"keys: {line}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
