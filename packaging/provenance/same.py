"""How a signed release's statement equals an unsigned rebuild's: its
envelope carries a signature, and its subjects are the same but for the
digests of the files that differ only by a signature (DIFFERING). The
toolchain may have moved on in the archive since: said, not held against it."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from provenance import read_statement  # noqa: E402

LISTS = True
# The toolchain may move in an unsigned release too.
SIGNED_ONLY = False


def same(released, rebuilt, differing):
    theirs, ours = read_statement(released), read_statement(rebuilt)
    if [s for s in theirs["subject"] if s["name"] not in differing] != \
            [s for s in ours["subject"] if s["name"] not in differing]:
        return None
    mine, yours = (set(json.dumps(d, sort_keys=True) for d in s["predicate"]["buildDefinition"]
                       ["resolvedDependencies"]) for s in (theirs, ours))
    moved = sorted(json.loads(d).get("uri", "") for d in mine - yours)
    return "the same subjects" + (f"; the toolchain differs in {', '.join(moved)}" if moved else "")
