"""How a signed release's install.sh equals an unsigned rebuild's: the
same script but for the keys it pins, which only a signed release has."""

import re

LISTS = False


def same(released, rebuilt, differing):
    def unpinned(path):
        with open(path, "rb") as f:
            return re.sub(rb'^(fingerprints|keys)="[^"]*"$', b"", f.read(), flags=re.M)
    return "the same, but for the keys it pins" if unpinned(released) == unpinned(rebuilt) else None
