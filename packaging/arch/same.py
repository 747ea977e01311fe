"""How a signed release's PKGBUILD equals an unsigned rebuild's: the same
recipe but for the tarball's signature among its sources and the keys that
validpgpkeys names, which only a signed release has."""

import re

LISTS = False


def same(released, rebuilt, differing):
    def unsigned(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"^source=\('([^']*)' '\1\.asc'\)$", r"source=('\1')", text, flags=re.M)
        text = re.sub(r"^sha256sums=\('([0-9a-f]{64})' 'SKIP'\)$", r"sha256sums=('\1')", text, flags=re.M)
        return re.sub(r"^validpgpkeys=\(('[0-9A-F]{40}' ?)+\)  # the release key\n", "", text, flags=re.M)
    return "the same, but for the tarball's signature and the keys it names" \
        if unsigned(released) == unsigned(rebuilt) else None
