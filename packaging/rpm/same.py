"""How a signed RPM equals its unsigned rebuild: rpmsign adds a signature
header and leaves the header it signs, whose SHA-256 covers the payload's
digest, as it was."""

import subprocess

LISTS = False


def same(released, rebuilt, differing):
    def header(path):
        return subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{SHA256HEADER}", path],
                              capture_output=True, text=True).stdout
    return "the same, but for its signature" if header(released) == header(rebuilt) != "" else None
