#!/usr/bin/env python3
"""The Debian source packages that the release carries beside its programs:
each part under the LGPL that a static program links (glibc), at each
version that a target's build linked (runtime.json's "dsc"). The LGPL lets
such a program be shipped only with the library's source, and Debian's
archive drops a version once the next one is out.

Each is fetched once into the cache (common.source_cache()), by apt with a
configuration of its own: deb-src of this machine's own archive and mirrors
(archive_suites), signed by Debian's archive key, its lists in a folder of
its own; the caller's apt settings (a proxy) honoured, nothing of the host's
apt changed. apt checks the Sources index against the archive's signed
InRelease, and each file against Sources; the index's stanza for the
version is kept beside the files (Sources), and every use checks the .dsc
against it and each file against the .dsc.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import archive_suites, checksums_sha256, dsc_files, sha256  # noqa: E402

KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def stanza(showsrc, source, version):
    """The stanza of SHOWSRC (apt-cache showsrc's output) for SOURCE at
    VERSION, or None."""
    for paragraph in showsrc.split("\n\n"):
        fields = dict(re.findall(r"^(Package|Version): (.*)$", paragraph, re.M))
        if fields.get("Package") == source and fields.get("Version") == version:
            return paragraph.strip("\n") + "\n"
    return None


def problem(folder, dsc):
    """Why FOLDER does not hold the source package DSC as the archive signed
    it (its Sources stanza, then the .dsc, then each file it lists), or None."""
    try:
        with open(os.path.join(folder, "Sources"), encoding="utf-8") as f:
            index = f.read()
    except OSError:
        return f"{folder} has no Sources stanza"
    sums = checksums_sha256(index) or {}
    if dsc not in sums:
        return f"{folder}/Sources does not list {dsc}"
    wanted = dict(dsc_files(os.path.join(folder, dsc)), **{dsc: sums[dsc]})
    for name, digest in sorted(wanted.items()):
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.islink(path):
            return f"{folder} has no {name}"
        if sha256(path) != digest or (name in sums and sums[name] != digest):
            return f"{path} is not the file that the archive lists"
    return None


def apt(work, *argv, cwd=None):
    """apt-get or apt-cache ARGV, with the configuration of WORK alone."""
    options = ["-o", f"Dir::State::Lists={work}/lists", "-o", f"Dir::Cache={work}/cache",
               "-o", f"Dir::Etc::SourceList={work}/sources.list", "-o", f"Dir::Etc::SourceParts={work}/parts",
               "-o", "Dir::State::status=/dev/null", "-q"]
    done = subprocess.run([argv[0], *options, *argv[1:]], cwd=cwd, capture_output=True, text=True)
    if done.returncode:
        sys.exit(f"sources: {' '.join(argv)} failed (status {done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def fetch(dsc, source, version, cache):
    """CACHE's folder of DSC (SOURCE at VERSION): there already and whole,
    or fetched by apt into it, in one move."""
    final = os.path.join(cache, dsc[:-len(".dsc")])
    if os.path.isdir(final) and problem(final, dsc) is None:
        return final
    os.makedirs(cache, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=cache, prefix=".fetching.") as work:
        os.chmod(work, 0o755)  # (apt downloads as _apt, where it can)
        for folder in ("lists/partial", "cache/archives/partial", "parts", "files"):
            os.makedirs(os.path.join(work, folder))
        with open(os.path.join(work, "sources.list"), "w", encoding="utf-8") as f:
            f.writelines(f"deb-src [signed-by={KEYRING}] {uri} {suite} main\n" for uri, suite in archive_suites())
        files = os.path.join(work, "files")
        root = os.getuid() == 0
        if root:
            shutil.chown(files, "_apt")
        apt(work, "apt-get", "update")
        apt(work, "apt-get", "source", "--download-only", f"{source}={version}", cwd=files)
        found = stanza(apt(work, "apt-cache", "showsrc", source), source, version)
        if found is None:
            sys.exit(f"sources: the archive's Sources has no {source} {version}")
        with open(os.path.join(files, "Sources"), "w", encoding="utf-8") as f:
            f.write(found)
        if root:
            for name in [files] + [os.path.join(files, n) for n in os.listdir(files)]:
                os.chown(name, 0, 0)
        why = problem(files, dsc)
        if why:
            sys.exit(f"sources: {why}")
        if os.path.isdir(final):
            shutil.rmtree(final)
        os.rename(files, final)
    return final


def main(argv):
    """sources.py stanza SHOWSRC SOURCE VERSION: that stanza of a file of
    apt-cache showsrc's output, for the rebuild's cache."""
    if len(argv) != 4 or argv[0] != "stanza":
        sys.exit(main.__doc__)
    with open(argv[1], encoding="utf-8") as f:
        found = stanza(f.read(), argv[2], argv[3])
    if found is None:
        sys.exit(f"sources.py: the archive's Sources has no {argv[2]} {argv[3]}")
    sys.stdout.write(found)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
