#!/usr/bin/env python3
"""The release's provenance: an in-toto Statement (v1) whose subjects are
every file of SHA256SUMS and whose predicate is SLSA Provenance v1 (what
the release is built from, how, and with which of Debian's packages), in a
DSSE envelope signed with OpenPGP: thanks-VERSION.intoto.jsonl, beside
SHA256SUMS.

    provenance.py attest DIST TREE      the statement of the release in DIST,
                                        built in TREE (assemble runs it, with
                                        THANKS_COMMIT and SOURCE_DATE_EPOCH)
    provenance.py statement ENVELOPE    the statement an envelope carries
    provenance.py plan ENVELOPE OUT     what rebuild needs of it, as shell
                                        (and OUT.debs, the packages' digests)
    provenance.py sources SUITE OUT [SNAPSHOT...]
                                        the rebuild's apt sources for SUITE
    provenance.py compare DIST OUT [ATTEST KEY]
                                        each file of a release made again in
                                        OUT against DIST's, a verdict each;
                                        where all are the same, ATTEST: a
                                        statement of that, signed by KEY

Signed by THANKS_PROVENANCE_KEY, or else by the newest signing subkey of
the first THANKS_SIGNING_KEY (the primary key where it has none), over
SHA-256; with neither, the envelope carries no signature.
"""

import base64
import fnmatch
import glob
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from common import archive_suites, channel, channels, distro, release, targets  # noqa: E402

PAYLOAD_TYPE = "application/vnd.in-toto+json"
STATEMENT = "https://in-toto.io/Statement/v1"
PREDICATE = "https://slsa.dev/provenance/v1"
# The commands that the release runs beside the compilers (tools/release and
# lib.sh's assemble; each channel names its own in its channel.json), and the
# files it uses that no command is: the Python module it imports that Python
# does not ship, and the libfaketime that msi.cmake preloads.
COMMANDS = ["cmake", "cpack", "make", "git", "gzip", "tar", "sha256sum", "fakeroot", "python3", "touch", "gpg"]
FILES = ["/usr/lib/python3/dist-packages/yaml/__init__.py", "/usr/lib/*/faketime/libfaketime.so.1"]
# The build tools' cache entries, in each package preset's CMakeCache.txt.
CACHED = ["CMAKE_CXX_COMPILER", "CMAKE_AR", "CMAKE_RANLIB", "CMAKE_LINKER", "CMAKE_OBJCOPY", "CMAKE_OBJDUMP",
          "CMAKE_STRIP", "CMAKE_READELF", "CMAKE_NM", "CMAKE_RC_COMPILER", "CMAKE_MAKE_PROGRAM", "WIXL", "MSIBUILD",
          "FAKETIME"]
# What a compiler runs and links with, of its own.
PARTS = ["-print-prog-name=cc1plus", "-print-prog-name=collect2", "-print-prog-name=ld", "-print-prog-name=as",
         "-print-libgcc-file-name"]


def pae(payload_type, payload):
    """DSSE's pre-authentication encoding, which the signature covers."""
    kind = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)


def canonical(document):
    return json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def on_the_way(path):
    """PATH and every link on the way to the file it names."""
    seen = []
    while path and path not in seen:
        seen.append(path)
        if not os.path.islink(path):
            break
        path = os.path.normpath(os.path.join(os.path.dirname(path), os.readlink(path)))
    return seen + [os.path.realpath(seen[-1])]


def owners(paths):
    """The installed packages that own PATHS, as dpkg names them (name:arch)."""
    found = set()
    # dpkg knows a file of a merged /usr by the path it was installed at.
    paths = set(paths) | {p[len("/usr"):] for p in paths if re.match(r"/usr/(s?bin|lib)/", p)}
    done = subprocess.run(["dpkg", "-S"] + sorted(paths), capture_output=True, text=True)
    for line in done.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        for package in line.rsplit(": ", 1)[0].split(", "):
            found.add(package)
    return found


def used_packages(tree):
    """Every Debian package whose files the release's build used."""
    paths = []
    for command in COMMANDS + [c for name in channels() for c in channel(name).get("commands", [])]:
        # Found where Debian puts them, whatever the caller's PATH: the same
        # statement whoever makes the release.
        where = subprocess.run(["sh", "-c", f'command -v "{command}"'], capture_output=True, text=True,
                               env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}).stdout.strip()
        if where.startswith("/"):
            paths += on_the_way(where)
    paths += [found for pattern in FILES for found in glob.glob(pattern)]
    packages = set()
    # The package presets' trees: the release's builds.
    for preset in sorted(targets()):
        cache = os.path.join(tree, "build", preset, "CMakeCache.txt")
        with open(cache, encoding="utf-8", errors="replace") as f:
            entries = dict(re.findall(r"^(\w+):[A-Z]+=(.*)$", f.read(), re.M))
        for name in CACHED:
            if entries.get(name, "").startswith("/"):
                paths += on_the_way(entries[name])
        compiler = entries.get("CMAKE_CXX_COMPILER", "")
        if compiler.startswith("/"):
            for part in PARTS:
                found = subprocess.run([compiler, part], capture_output=True, text=True).stdout.strip()
                if found.startswith("/"):
                    paths += on_the_way(os.path.normpath(found))
        runtime = os.path.join(os.path.dirname(cache), "packaging", "runtime.json")
        if os.path.exists(runtime):
            with open(runtime, encoding="utf-8") as f:
                for component in json.load(f):
                    packages.update(component["packages"])
    packages |= owners(paths)
    return sorted(packages)


def archive_digests(wanted):
    """{(package, version, architecture): the .deb's SHA-256}, as apt's lists
    give them, for the WANTED ones (those the archive no longer has left out)."""
    shown = subprocess.run(["apt-cache", "show", "--no-all-versions"] + [f"{n}:{a}={v}" for n, v, a in wanted],
                           capture_output=True, text=True).stdout
    found = {}
    for stanza in shown.split("\n\n"):
        fields = dict(re.findall(r"^([\w-]+): (.*)$", stanza, re.M))
        if "SHA256" in fields:
            found[(fields.get("Package"), fields.get("Version"), fields.get("Architecture"))] = fields["SHA256"]
    return found


def installed_closure(packages):
    """PACKAGES (dpkg's names, NAME or NAME:ARCH) and every installed package
    that they need, through Depends and Pre-Depends, with this machine's
    essential packages (as a .buildinfo's Installed-Build-Depends records
    them): the set that the rebuild installs. Each as (name, architecture)."""
    listing = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Architecture}\t"
                              "${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n"],
                             capture_output=True, text=True, check=True).stdout
    native = host()
    needs, by_name = {}, {}
    for line in listing.splitlines():
        status, name, arch, essential, provides, depends = line.split("\t")
        if not status.startswith("ii"):
            continue
        needs[(name, arch)] = (essential == "yes", depends)
        by_name.setdefault(name, []).append((name, arch))
        for virtual in filter(None, (p.strip().split(" ")[0] for p in provides.split(","))):
            by_name.setdefault(virtual, []).append((name, arch))

    def chosen(name, arch):
        """The installed package that NAME means to a package of ARCH."""
        name = name.split(":")[0]
        found = by_name.get(name, [])
        for wanted in (arch, "all", native):
            for candidate in found:
                if candidate[1] == wanted:
                    return candidate
        return found[0] if found else None
    todo = [k for k, (essential, _) in needs.items() if essential]
    for package in packages:
        name, _, arch = package.partition(":")
        todo.append(chosen(name, arch or native))
    seen = set()
    while todo:
        key = todo.pop()
        if key is None or key in seen:
            continue
        seen.add(key)
        for dependency in needs[key][1].split(","):
            for alternative in dependency.split("|"):
                name = re.sub(r"[\s(\[].*", "", alternative.strip())
                found = chosen(name, key[1]) if name else None
                if found:
                    todo.append(found)
                    break
    return sorted(seen)


def dependencies(tree):
    """resolvedDependencies: each package of the toolchain, and every
    installed package it needs, as dpkg and the archive know it."""
    wanted = [f"{name}:{arch}" for name, arch in installed_closure(used_packages(tree))]
    shown = subprocess.run(["dpkg-query", "-W", "-f",
                            "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${Built-Using}\n"] + wanted,
                           capture_output=True, text=True, check=True).stdout
    facts = [line.split("\t") for line in shown.splitlines()]
    digests = archive_digests([(f[0], f[1], f[2]) for f in facts])
    resolved = []
    for name, version, arch, source, built_using in sorted(facts):
        entry = {"name": name, "uri": f"pkg:deb/debian/{name}@{version.replace('+', '%2B')}?arch={arch}",
                 "annotations": {"version": version, "architecture": arch, "source": source}}
        if built_using:
            entry["annotations"]["builtUsing"] = built_using
        digest = digests.get((name, version, arch))
        if digest:
            entry["digest"] = {"sha256": digest}
        resolved.append(entry)
    return resolved


def host():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()


def subjects(dist):
    with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
        return [{"name": name.lstrip("*"), "digest": {"sha256": digest}}
                for digest, name in (line.split(None, 1) for line in f.read().splitlines() if line.strip())]


def statement(dist, tree, commit, epoch):
    facts = release(os.path.join(tree, "build", "default"))
    version, home = facts["version"], facts["home"]
    tarball = f"thanks-{version}.tar.gz"
    tarball_digest = next(s["digest"] for s in subjects(dist) if s["name"] == tarball)
    return {
        "_type": STATEMENT,
        "subject": subjects(dist),
        "predicateType": PREDICATE,
        "predicate": {
            "buildDefinition": {
                "buildType": build_type(home),
                "externalParameters": {
                    "source": {"uri": f"git+{home}", "digest": {"gitCommit": commit}},
                    "tarball": {"name": tarball, "digest": tarball_digest},
                    "entryPoint": "tools/release",
                },
                "internalParameters": {"SOURCE_DATE_EPOCH": str(epoch), "distribution": distro(),
                                       "host": host(), "targets": sorted(targets())},
                "resolvedDependencies": [
                    {"uri": f"git+{home}", "digest": {"gitCommit": commit}},
                    {"name": tarball, "uri": f"{facts['download']}/{tarball}", "digest": tarball_digest},
                ] + dependencies(tree),
            },
            # No invocationId, startedOn or finishedOn: one commit's statement
            # is the same whoever makes it and whenever (BUILD_TYPE says so).
            "runDetails": {
                "builder": {"id": f"{home}RELEASING.md#releasing-thanks"},
            },
        },
    }


# The document that says what the statement's parameters mean and how to
# build the release again, in this folder, published under the home page.
BUILD_TYPE = "release-v1.md"


def build_type(home):
    return f"{home}provenance/{BUILD_TYPE}"


def signing_key():
    """The key that signs the envelope (a subkey's fingerprint ends in !, so
    that gpg takes that very subkey), or None."""
    given = os.environ.get("THANKS_PROVENANCE_KEY", "").split()
    if given:
        return given[0]
    release_keys = os.environ.get("THANKS_SIGNING_KEY", "").split()
    if not release_keys:
        return None
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--with-subkey-fingerprints", "--list-keys",
                              release_keys[0]], capture_output=True, text=True, check=True).stdout.splitlines()
    now, best, primary = time.time(), None, None
    for i, line in enumerate(listing):
        fields = line.split(":")
        if fields[0] not in ("pub", "sub") or "s" not in fields[11] or fields[1] in ("e", "r"):
            continue
        if fields[6] and int(fields[6]) < now:
            continue
        fingerprint = next(n.split(":")[9] for n in listing[i + 1:] if n.startswith("fpr:"))
        if fields[0] == "pub":
            primary = fingerprint
        elif best is None or int(fields[5]) > best[0]:
            best = (int(fields[5]), fingerprint + "!")
    return best[1] if best else primary


def envelope(document, key):
    payload = canonical(document)
    signatures = []
    if key:
        signature = subprocess.run(["gpg", "--batch", "--yes", "--local-user", key, "--digest-algo", "SHA256",
                                    "--detach-sign", "--output", "-"], input=pae(PAYLOAD_TYPE, payload),
                                   capture_output=True, check=True).stdout
        # (The signing key's fingerprint, in the lowercase hex of in-toto's keyids.)
        signatures.append({"keyid": key.rstrip("!").lower(), "sig": base64.b64encode(signature).decode()})
    return {"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(payload).decode(), "signatures": signatures}


def envelope_name(version):
    return channel("provenance")["files"]["beside"][0].format(version=version)


def attest(dist, tree):
    version = release(os.path.join(tree, "build", "default"))["version"]
    document = statement(dist, tree, os.environ["THANKS_COMMIT"], os.environ["SOURCE_DATE_EPOCH"])
    with tempfile.NamedTemporaryFile("w", dir=dist, delete=False, encoding="utf-8") as f:
        f.write(json.dumps(envelope(document, signing_key()), sort_keys=True) + "\n")
    os.chmod(f.name, 0o644)
    os.replace(f.name, os.path.join(dist, envelope_name(version)))
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    os.utime(os.path.join(dist, envelope_name(version)), (epoch, epoch))


def read_envelope(path):
    with open(path, encoding="utf-8") as f:
        return json.loads(f.readline())


def read_statement(path):
    return json.loads(base64.b64decode(read_envelope(path)["payload"]))


SUITES = {"debian-12": "bookworm", "debian-13": "trixie"}


def plan(path, out):
    """The rebuild's facts, as shell assignments: the Debian suite, the
    release's version, commit and date, the foreign architectures, each
    package as name:arch=version, and the targets."""
    statement = read_statement(path)
    definition = statement["predicate"]["buildDefinition"]
    internal = definition["internalParameters"]
    packages = [d for d in definition["resolvedDependencies"] if "architecture" in d.get("annotations", {})]
    tarball = next(d["name"] for d in definition["resolvedDependencies"] if d.get("name", "").endswith(".tar.gz"))
    facts = {
        "suite": SUITES[internal["distribution"]],
        "version": tarball[len("thanks-"):-len(".tar.gz")],
        "commit": definition["externalParameters"]["source"]["digest"]["gitCommit"],
        "epoch": internal["SOURCE_DATE_EPOCH"],
        "architectures": " ".join(sorted({d["annotations"]["architecture"] for d in packages}
                                         - {internal["host"], "all"})),
        "packages": " ".join(f"{d['name']}:{d['annotations']['architecture']}={d['annotations']['version']}"
                             for d in packages),
        "presets": " ".join(internal["targets"]),
        "tarball_sha256": next(d["digest"]["sha256"] for d in definition["resolvedDependencies"]
                               if d.get("name") == tarball),
    }
    for value in facts.values():
        if not re.fullmatch(r"[A-Za-z0-9.+~:= _-]*", value):
            sys.exit(f"provenance.py: {path}: {value!r} is no name or version")
    with open(out, "w", encoding="utf-8") as f:
        f.writelines(f"{k}='{v}'\n" for k, v in facts.items())
    # The archive's digest of each package, as sha256sum checks the .debs
    # that apt fetched (named as apt names them in its cache).
    with open(out + ".debs", "w", encoding="utf-8") as f:
        for d in packages:
            a = d["annotations"]
            digest = d.get("digest", {}).get("sha256", "")
            if re.fullmatch(r"[0-9a-f]{64}", digest):
                f.write(f"{digest}  {d['name']}_{a['version'].replace(':', '%3a')}_{a['architecture']}.deb\n")


def sources(suite, out, snapshots=()):
    """The chroot's apt sources: SUITE and its -updates, -security and
    -backports, wherever this machine's own sources find its own suite and
    those (its mirrors, whatever Debian release it is), for packages and
    their sources; and each SNAPSHOT (an archive as it was), for versions
    the archive has dropped."""
    lines = [f"{kind} {uri} {name} main\n" for uri, name in archive_suites(suite) for kind in ("deb", "deb-src")]
    for snapshot in snapshots:
        name = suite + "-security" if "debian-security" in snapshot else suite
        lines += [f"{kind} [check-valid-until=no] {snapshot} {name} main\n" for kind in ("deb", "deb-src")]
    with open(out, "w", encoding="utf-8") as f:
        f.writelines(lines)


def rules():
    """Each channel's files in dist/ (channel.json's names, their fields as
    wildcards) and its rule of how a signed file of its equals the unsigned
    rebuild's (packaging/CHANNEL/same.py, where it has one), in the
    channels' order."""
    found = []
    for name in channels():
        patterns = [re.sub(r"{\w+}", "*", p) for names in channel(name).get("files", {}).values() for p in names]
        path = os.path.join(os.path.dirname(HERE), name, "same.py")
        module = None
        if os.path.exists(path):
            found_at = importlib.util.spec_from_file_location(f"same_{name}", path)
            module = importlib.util.module_from_spec(found_at)
            found_at.loader.exec_module(module)
        found.append((patterns, module))
    return found


def rule(name, found):
    return next((module for patterns, module in found if any(fnmatch.fnmatchcase(name, p) for p in patterns)), None)


def same_sums(released, rebuilt, differing):
    """SHA256SUMS (assemble's): the same but for the lines of DIFFERING files."""
    def rest(path):
        with open(path, encoding="ascii") as f:
            return [line for line in f.read().splitlines() if line.split()[-1] not in differing]
    return "the same, but for the digests of files signed" if rest(released) == rest(rebuilt) else None


def compare(dist, out, attest=None, key=None):
    names = sorted(n for n in os.listdir(dist) if not n.endswith(".asc"))
    signed = os.path.exists(os.path.join(dist, "SHA256SUMS.asc"))
    listed = {s["name"] for s in subjects(dist)}
    found = rules()
    differing, verdicts = set(), {}

    def turn(name):
        """Each file after those it lists: the rest, then what lists their
        digests (the SBOM), SHA256SUMS, what stands beside it."""
        module = rule(name, found)
        if name == "SHA256SUMS":
            return 2
        if getattr(module, "LISTS", False):
            return 1 if name in listed else 3
        return 0
    for name in sorted(names, key=lambda n: (turn(n), n)):
        mine = os.path.join(out, name)
        if not os.path.exists(mine):
            verdicts[name] = "MISSING from the rebuild"
            continue
        with open(os.path.join(dist, name), "rb") as f, open(mine, "rb") as g:
            if f.read() == g.read():
                verdicts[name] = "the same"
                continue
        module = rule(name, found)
        judge = same_sums if name == "SHA256SUMS" else getattr(module, "same", None)
        # (An unsigned release is its rebuild byte for byte; only the toolchain may move.)
        verdict = judge and (signed or not getattr(module, "SIGNED_ONLY", True)) and \
            judge(os.path.join(dist, name), mine, differing)
        verdicts[name] = verdict or "DIFFERENT"
        if verdict:
            differing.add(name)
    for name in sorted(set(os.listdir(out)) - set(names)):
        verdicts[name] = "made by the rebuild, not in the release"
    for name, verdict in sorted(verdicts.items()):
        print(f"{name}: {verdict}")
    bad = [n for n, v in verdicts.items() if not v.startswith("the same")]
    if bad:
        print(f"rebuild: {len(bad)} of {len(verdicts)} files are not reproduced: {', '.join(sorted(bad))}")
        return 1
    print(f"rebuild: every one of the release's {len(verdicts)} files is reproduced")
    if attest:
        statement = read_statement(os.path.join(dist, next(n for n in names if n.endswith(".intoto.jsonl"))))
        home = statement["predicate"]["buildDefinition"]["externalParameters"]["source"]["uri"].removeprefix("git+")
        document = {
            "_type": STATEMENT,
            "subject": subjects(dist),
            "predicateType": "https://slsa.dev/verification_summary/v1",
            "predicate": {
                "verifier": {"id": f"{home}provenance/{BUILD_TYPE}#verify-release-rebuild"},
                "timeVerified": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                "resourceUri": statement["predicate"]["buildDefinition"]["externalParameters"]["source"]["uri"],
                "policy": {"uri": f"{home}provenance/{BUILD_TYPE}#rebuilding"},
                "verificationResult": "PASSED",
                "verifiedLevels": [],
            },
        }
        with open(attest, "w", encoding="utf-8") as f:
            f.write(json.dumps(envelope(document, key), sort_keys=True) + "\n")
        print(f"rebuild: {attest} says so, signed by {key}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "attest":
        attest(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "statement":
        sys.stdout.write(json.dumps(read_statement(sys.argv[2]), indent=2) + "\n")
    elif len(sys.argv) == 4 and sys.argv[1] == "plan":
        plan(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "sources":
        sources(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) in (4, 6) and sys.argv[1] == "compare":
        sys.exit(compare(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
