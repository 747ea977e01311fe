"""What tools/publish and each channel's publish part share.

A repository's state is a folder that nothing changes once it is served:
the next state is made beside it, its packages linked from the last one,
everything else written anew, and then takes its place in one rename. So a
file of a served state is never written: `write` and `copy` make new files.
"""

import functools
import os
import shutil
import subprocess

import common

sha256 = common.sha256  # for the publish parts

# The keys, from tools/publish's variables, which its publish parts are
# given too, with THANKS_REPOSITORY_URL, where the repository is served.


def release_keys():
    """THANKS_SIGNING_KEY: the release's; the first signs the RPMs."""
    return os.environ.get("THANKS_SIGNING_KEY", "").split()


def index_keys():
    """THANKS_REPOSITORY_KEY, or the release's: they sign the indexes."""
    return os.environ.get("THANKS_REPOSITORY_KEY", "").split() or release_keys()


def carried_keys():
    """Every key that the keyring carries: those, and THANKS_NEXT_SIGNING_KEY."""
    return list(dict.fromkeys(release_keys() + index_keys() + os.environ.get("THANKS_NEXT_SIGNING_KEY", "").split()))


def release_key():
    return release_keys()[0]


def url():
    return os.environ["THANKS_REPOSITORY_URL"]


def fail(message):
    raise SystemExit(f"publish: {message}")


def member(deb, path):
    """The bytes of PATH in the .deb DEB's files; with PATH None, b"" where
    every member reads whole. None where it does not."""
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL) as data:
        tar = subprocess.run(["tar", "-xO", path] if path else ["tar", "-t"], stdin=data.stdout,
                             capture_output=True)
    if data.returncode or tar.returncode:
        return None
    return tar.stdout if path else b""


def run(*argv, **kwargs):
    """ARGV, its output kept; an error that shows it where ARGV fails."""
    done = subprocess.run(argv, capture_output=True, **kwargs)
    if done.returncode:
        raise SystemExit(f"publish: {' '.join(argv)} failed (status {done.returncode}):\n"
                         + done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
    return done.stdout


def sign(source, output, clear=False):
    """OUTPUT, signed by every index key: a clear-signed copy of SOURCE, or an
    armoured detached signature."""
    users = [arg for key in index_keys() for arg in ("--local-user", key)]
    mode = ["--clearsign"] if clear else ["--armor", "--detach-sign"]
    run("gpg", "--batch", "--yes", *users, "--digest-algo", "SHA512", *mode, "--output", output, source)


def write(path, data):
    """PATH, a new file holding DATA (bytes or text)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(path, 0o644)


def copy(source, path):
    """PATH, a new file with SOURCE's bytes."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    shutil.copyfile(source, path)
    os.chmod(path, 0o644)


def link(previous, new, relative, keep=lambda name: True):
    """Every file under PREVIOUS/RELATIVE that KEEP takes, linked into NEW:
    the packages, which no state changes."""
    top = os.path.join(previous, relative)
    for folder, _, names in os.walk(top):
        for name in names:
            if keep(name):
                source = os.path.join(folder, name)
                target = os.path.join(new, os.path.relpath(source, previous))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.link(source, target)


def dpkg_compare(a, b):
    if a == b:
        return 0
    return -1 if subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1


def newest(versions):
    """The highest of VERSIONS as dpkg compares them, or None."""
    ordered = sorted(versions, key=functools.cmp_to_key(dpkg_compare))
    return ordered[-1] if ordered else None
