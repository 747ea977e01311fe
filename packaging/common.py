"""What the packaging and release scripts share: the targets table, the
release's facts, hashes, MSI tables, and one way to report faults."""

import hashlib
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS_JSON = os.path.join(ROOT, "packaging", "targets.json")
# The facts each kind of target must state; see HACKING.md.
REQUIRED = {
    "Linux": ["display", "triple", "name", "uname", "oci", "deb", "rpm", "elf", "byte_order", "emulator", "static_pie"],
    "Windows": ["display", "triple", "name", "winget", "scoop", "pe", "pe_flags", "emulator", "upgrade_code"],
}


class TableError(Exception):
    pass


def targets(presets_json=os.path.join(ROOT, "CMakePresets.json")):
    """The targets table, by preset, each row held to the presets (unless
    PRESETS_JSON is None: tools/targets --presets, which writes them): a row
    without its presets, or a package preset without its row, is an error
    that names the target."""
    with open(TARGETS_JSON, encoding="utf-8") as f:
        table = json.load(f)
    presets = None
    if presets_json:
        with open(presets_json, encoding="utf-8") as f:
            presets = json.load(f)
    for name, row in table.items():
        system = row.get("system")
        if system not in REQUIRED:
            raise TableError(f"target {name}: system {system!r} is none of {sorted(REQUIRED)}")
        missing = [key for key in REQUIRED[system] if key not in row]
        if missing:
            raise TableError(f"target {name}: packaging/targets.json gives no {', '.join(missing)}")
        for kind in ("configurePresets", "buildPresets", "testPresets", "packagePresets", "workflowPresets"):
            if presets is not None and name not in (p["name"] for p in presets.get(kind, [])):
                raise TableError(f"target {name}: CMakePresets.json has no {kind[:-7]} preset named {name}:"
                                 " run tools/targets --presets")
        row["preset"] = name
        row["processor"] = row["triple"].split("-")[0]
    for preset in (presets or {}).get("packagePresets", []):
        if preset["name"] not in table:
            raise TableError(f"target {preset['name']}: a package preset with no row in packaging/targets.json:"
                             " run tools/targets --presets")
    return table


CHANNELS = os.path.join(ROOT, "packaging", "channels")


# What makes a folder of packaging/ a channel: any of its parts.
PARTS = ["channel.json", "check", "release", "check-release", "publish", "clients", "attest", "sign", "signatures", "same.py"]


def channels():
    """The release's channels, in order: each a folder of packaging/. An
    error where a line names no such folder (a misspelt one would drop its
    channel from every driver), or a folder with a channel's parts has no
    line."""
    with open(CHANNELS, encoding="utf-8") as f:
        names = [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]
    top = os.path.dirname(CHANNELS)
    missing = [n for n in names if not os.path.isdir(os.path.join(top, n))]
    unlisted = sorted(n for n in os.listdir(top) if n not in names and os.path.isdir(os.path.join(top, n))
                      and any(os.path.exists(os.path.join(top, n, part)) for part in PARTS))
    if missing or unlisted:
        raise SystemExit("packaging/channels: " + "; ".join(
            [f"{n} is no folder of packaging/" for n in missing] +
            [f"packaging/{n} has a channel's parts, but no line" for n in unlisted]))
    return names


def channel(name):
    """A channel's own facts: packaging/NAME/channel.json."""
    path = os.path.join(ROOT, "packaging", name, "channel.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def files(row, version, only=None):
    """The files of dist/ that one target's packages make: each channel's
    names for the target's system (or channel ONLY's), those that name an
    empty field left out (no RPM where the row names no RPM architecture)."""
    names = []
    for name in [only] if only else channels():
        for pattern in channel(name).get("files", {}).get(row["system"], []):
            fields = re.findall(r"{(\w+)}", pattern)
            if all(field == "version" or row.get(field) for field in fields):
                names.append(pattern.format(version=version, **row))
    return names


def release_files(facts, table=None):
    """Every file of dist/ that SHA256SUMS lists, for the release whose
    facts are FACTS (release.json): the source tarball, each channel's files
    of the release as a whole, and every target's."""
    table = table or targets()
    version = facts["version"]
    names = [f"thanks-{version}.tar.gz"]
    for name in channels():
        names += [p.format(**facts) for p in channel(name).get("files", {}).get("release", [])]
    for row in table.values():
        names += files(row, version)
    for dsc in runtime_sources(table):
        names += [dsc] + sorted(dsc_files(os.path.join(source_cache(), dsc[:-len(".dsc")], dsc)))
    return sorted(set(names))


def runtime_sources(table=None, tree=ROOT):
    """The Debian source packages that the release carries beside its
    programs (packaging/sources): each part under the LGPL that a target's
    program links, as its build in TREE's runtime.json names it, {dsc:
    (source, version)}."""
    found = {}
    for preset in table or targets():
        path = os.path.join(tree, "build", preset, "packaging", "runtime.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                found.update({c["dsc"]: (c["name"], c["version"]) for c in json.load(f) if "dsc" in c})
    return found


def source_cache():
    """Where the source packages are kept once fetched, for every release
    after: THANKS_SOURCE_CACHE, or thanks/sources in the user's cache."""
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("THANKS_SOURCE_CACHE") or os.path.join(cache, "thanks", "sources")


def dsc_files(path):
    """The files that the .dsc at PATH lists, {name: SHA-256}. An error
    where there is no such .dsc."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise SystemExit(f"{path}: {error.strerror}: packaging/sources/release fetches it") from None
    sums = checksums_sha256(text)
    if sums is None:
        raise SystemExit(f"{path}: no Checksums-Sha256 field")
    return sums


def checksums_sha256(text):
    """The Checksums-Sha256 field of a .dsc or a Sources stanza, {name:
    SHA-256}, or None where it has none."""
    section = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text, re.M)
    if not section:
        return None
    return {name: digest for digest, _, name in (line.split() for line in section.group(1).splitlines())}


def beside_files(version):
    """The files of dist/ that stand beside SHA256SUMS, not in it: those
    that attest to its files (each channel's "beside")."""
    return [p.format(version=version) for name in channels() for p in channel(name).get("files", {}).get("beside", [])]


def release(dist_or_build):
    """The release's facts, as a build wrote them (packaging/release.json)."""
    with open(os.path.join(dist_or_build, "packaging", "release.json"), encoding="utf-8") as f:
        return json.load(f)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_table(msi, name):
    """The rows of table NAME, each a list of its columns (msiinfo's three
    header lines left out); no rows where the table is missing."""
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def msi_properties(msi):
    return dict(row[:2] for row in msi_table(msi, "Property"))


class Faults:
    """Faults found by a check, each printed as "FAIL WHERE: ..."."""

    def __init__(self):
        self.lines = []

    def __call__(self, where, message):
        self.lines.append(f"FAIL {where}: {message}")

    def expect(self, where, field, seen, wanted):
        if seen != wanted:
            self(where, f"{field} is {seen!r}, expected {wanted!r}")

    def report(self, ok):
        """Prints the faults, or OK where there are none; the exit status."""
        for line in self.lines:
            print(line)
        if not self.lines:
            print(ok)
        return 1 if self.lines else 0


def table_or_exit(presets=True):
    try:
        return targets() if presets else targets(None)
    except TableError as error:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {error}")


def build_dir(preset):
    return os.path.join(ROOT, "build", preset)


def commit_epoch():
    """The date of HEAD, which every package's times are."""
    return int(subprocess.run(["git", "log", "-1", "--format=%ct", "HEAD"], cwd=ROOT, check=True,
                              capture_output=True, text=True).stdout)


def launcher(row):
    """What runs the target's programs here: nothing, or its emulator."""
    return row["emulator"].split() if row["emulator"] and row["system"] == "Linux" else []


class Check(Faults):
    """A package check's faults, and the checks that every channel makes."""

    def exactly(self, where, seen, wanted):
        seen, wanted = sorted(seen), sorted(wanted)
        if seen != wanted:
            missing = [f"- {name}" for name in wanted if name not in seen]
            extra = [f"+ {name}" for name in seen if name not in wanted]
            self(where, "does not hold the files it should (- missing, + extra):\n  " + "\n  ".join(missing + extra))

    def prints(self, where, wanted, argv):
        """The program prints exactly WANTED, nothing on standard error, and exits 0."""
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
        if (done.stdout, done.stderr, done.returncode) != (wanted, b"", 0):
            self(where, f"printed {done.stdout!r} and {done.stderr!r} on standard error, status {done.returncode}")

    def stripped(self, where, program):
        symbols = subprocess.run(["nm", program], capture_output=True, text=True)
        if "no symbols" not in symbols.stderr:
            self(where, f"{len(symbols.stdout.splitlines())} symbols: not stripped")

    def elf(self, where, program, row):
        header = subprocess.run(["readelf", "-h", program], capture_output=True, text=True).stdout
        if not re.search(rf"Machine: +{re.escape(row['elf'])}\n", header):
            self(where, f"not a program for {row['elf']}")
        if not re.search(rf"Data: +2's complement, {row['byte_order']} endian\n", header):
            self(where, f"not {row['byte_order']}-endian")

    def same(self, where, what, a, b):
        with open(a, "rb") as f, open(b, "rb") as g:
            if f.read() != g.read():
                self(where, f"its {what} is not {b}")


def licences(build):
    """The licence of everything in a build's program, as SPDX expressions:
    the project's, then each runtime part's that it links (runtime.json)."""
    with open(os.path.join(build, "packaging", "runtime.json"), encoding="utf-8") as f:
        runtime = json.load(f)
    return [release(build)["license"]] + [c["licence"] for c in runtime]


def real_ids():
    """The caller's real user and group ids, which fakeroot (which packs the
    release of a user who is not root) hides from libc's calls, not from
    the kernel's own account, nor from a Go program's system calls."""
    with open("/proc/self/status", encoding="ascii") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return int(status["Uid"].split()[0]), int(status["Gid"].split()[0])


def distro():
    """The Debian release whose archive the versions are from: debian-12."""
    facts = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            facts[key] = value.strip('"')
    return f"{facts.get('ID', 'debian')}-{facts.get('VERSION_ID', 'unknown')}"


def distro_codename():
    with open("/etc/os-release", encoding="utf-8") as f:
        return dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', f.read(), re.M))["VERSION_CODENAME"]


def archive_suites(suite=None):
    """Where this machine's apt sources find its own Debian release and its
    -updates, -security and -backports (its mirrors, whatever they are), as
    [(URI, SUITE's name of it)], SUITE this machine's own unless told."""
    codename = distro_codename()
    suite = suite or codename
    policy = subprocess.run(["apt-cache", "policy"], capture_output=True, text=True).stdout
    found = []
    for uri, where in re.findall(r"^\s+\d+ (\S+) (\S+)/main \S+ Packages$", policy, re.M):
        if where == codename or where.startswith(codename + "-"):
            entry = (uri, suite + where[len(codename):])
            if entry not in found:
                found.append(entry)
    if not found:
        sys.exit(f"this machine's apt sources have no {codename}: nowhere to take {suite} from")
    return found


def dated(path):
    return int(os.stat(path).st_mtime)


class ProjectError(Exception):
    pass


def project(text=None):
    """The project's facts, as CMakeLists.txt states them: project()'s
    VERSION, DESCRIPTION and HOMEPAGE_URL, and THANKS_DOWNLOAD_URL; on one
    line or several, indented or not. An error where any is missing."""
    if text is None:
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
    text = re.sub(r"#[^\n]*", "", text)  # comments (none of these values holds a #)
    facts = {}
    call = re.search(r"^\s*project\s*\(([^)]*)\)", text, re.M | re.I)
    if call:
        words = re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', call.group(1))
        words = [quoted or bare for quoted, bare in words]
        for key, field in (("VERSION", "version"), ("DESCRIPTION", "description"), ("HOMEPAGE_URL", "homepage")):
            if key in words[1:-1]:
                facts[field] = words[words.index(key, 1) + 1]
    download = re.search(r'^\s*set\s*\(\s*THANKS_DOWNLOAD_URL\s+"([^"]+)"\s*\)', text, re.M | re.I)
    if download:
        facts["download"] = download.group(1)
    missing = [f for f in ("version", "description", "homepage", "download") if f not in facts]
    if missing:
        raise ProjectError(f"CMakeLists.txt: cannot read the project's {', '.join(missing)}")
    if not re.fullmatch(r"\d+\.\d+\.\d+", facts["version"]):
        raise ProjectError(f"CMakeLists.txt: the version {facts['version']!r} is not MAJOR.MINOR.PATCH")
    return facts


def with_version(text, version):
    """CMakeLists.txt's TEXT with project()'s VERSION set to VERSION, however
    the call is laid out: the one writer of what project() reads."""
    call = re.search(r"^\s*project\s*\(([^)]*)\)", text, re.M | re.I)
    found = call and re.search(r"(\bVERSION\s+)(\S+)", call.group(1))
    if not found or not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise ProjectError(f"CMakeLists.txt: cannot set the project's version to {version!r}")
    at = call.start(1) + found.start(2)
    return text[:at] + version + text[at + len(found.group(2)):]


def maintainer():
    """The newest CHANGELOG entry's maintainer."""
    with open(os.path.join(ROOT, "CHANGELOG"), encoding="utf-8") as f:
        for line in f:
            found = re.match(r"^ -- (.*>)  ", line)
            if found:
                return found.group(1)
    raise ProjectError("CHANGELOG: no entry with a maintainer")


def identifier():
    """winget's identifier of the package, which release.json.in states."""
    with open(os.path.join(ROOT, "packaging", "release.json.in"), encoding="utf-8") as f:
        return json.load(f)["identifier"]


# A version as the code spells it in a file name: a variable, a field, a
# placeholder or a number.
SPELT_VERSION = r"(?:\$\{?(?:version|newer|v)\}?|\{version\}|\d+\.\d+\.\d+|VERSION|@[A-Z_]*VERSION@)"


def spelt_names(paths):
    """The lines of PATHS (the repository's, but the documents) that spell
    a channel's versioned file name outside that channel's folder, each
    "PATH:LINE: CHANNEL's PATTERN": the name is the channel's to give
    (tools/facts files PRESET CHANNEL). Comments may name them."""
    found = []
    for name in channels():
        for pattern in (p for ps in channel(name).get("files", {}).values() for p in ps if "{version}" in p):
            pieces = [SPELT_VERSION if piece == "{version}" else r"[\w${}\"*@.-]+?" if piece.startswith("{")
                      else re.escape(piece) for piece in re.split(r"(\{\w+\})", pattern)]
            spelt = re.compile(r"(?<![\w.])" + "".join(pieces) + r"(?![\w.])")
            for path in paths:
                if path.startswith(f"packaging/{name}/"):
                    continue
                try:
                    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                        lines = f.read().splitlines()
                except (OSError, UnicodeDecodeError):
                    continue
                for number, line in enumerate(lines, 1):
                    if spelt.search(line) and not line.lstrip().startswith("#"):
                        found.append(f"{path}:{number}: {name}'s {pattern}")
    return found
