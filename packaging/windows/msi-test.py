#!/usr/bin/env python3
"""Install, upgrade and remove the MSI under Wine, as Windows Installer would.

    msi-test.py lifecycle WINE_ENV WINE ARCH BUILD -- MAKE_MSI...
        Makes the MSIs of the build's version and of a newer version, of
        this architecture and of the other, from the same files (MAKE_MSI is
        cmake -D ... -P msi.cmake, less the version and the output), and
        checks their PackageCodes; then installs as winget does, into a
        folder with a space, upgrades there and changes architecture there;
        installs, reinstalls, upgrades, refuses a downgrade of either
        architecture, upgrades across architectures, and uninstalls,
        checking the machine after each step.
    msi-test.py install WINE_ENV WINE ARCH BUILD MSI
        Installs MSI, checks it, and uninstalls it again.
    msi-test.py replace WINE_ENV WINE ARCH BUILD ARCH=MSI ARCH=MSI
        Installs the first MSI, then the second over it, then the first
        again: each replaces the other, leaving one entry and one PATH entry.

WINE_ENV is the build's tests/wine-env, whose prefix has a server that stays
while this runs (wineserver -p: the tests' fixture and tools/check-release
start one); ARCH is x86 or x64; BUILD is the build tree, whose
packaging/release.json gives the version and publisher. A failure names the
step and what it saw.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import msi_table, release as release_facts, targets  # noqa: E402
from manifests import INSTALL_LOCATION  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
DOWNGRADE_MESSAGE = "A newer version of thanks is already installed."


class Failed(Exception):
    pass


class Machine:
    """A Wine prefix, seen as Windows sees it."""

    def __init__(self, wine_env, wine, arch):
        self.wine = [wine_env, wine]
        self.prefix = subprocess.run([wine_env, "sh", "-c", 'printf %s "$WINEPREFIX"'],
                                     capture_output=True, check=True, text=True).stdout
        self.use(arch)

    def use(self, arch, folder=None):
        """Where an MSI of ARCH installs: FOLDER, or its Program Files."""
        if folder is None:
            folder = "C:\\" + ("Program Files (x86)" if arch == "x86" else "Program Files") + "\\thanks"
        self.folder = folder
        self.unix_folder = os.path.join(self.prefix, "drive_c", *folder[3:].split("\\"))

    def run(self, *args):
        # Files, not pipes: a helper that outlives the command (the server,
        # the installer service) would hold a pipe open, and the caller with it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(self.wine + list(args), stdout=out, stderr=err, timeout=300)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def msiexec(self, *args, line=None):
        """msiexec with ARGS; or with LINE, a command line's text as winget
        writes it, run from a batch file, so that msiexec gets it as written."""
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "log")
            if line is None:
                done = self.run("msiexec", *args, "/qn", "/l*", windows_path(log))
            else:
                batch = os.path.join(work, "install.bat")
                with open(batch, "w", newline="\r\n") as f:
                    f.write(f'@msiexec {line} /qn /l* "{windows_path(log)}"\n@exit /b %ERRORLEVEL%\n')
                done = self.run("cmd", "/c", windows_path(batch))
            text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        self.tidy_path()
        return done.returncode, text

    def tidy_path(self):
        """Wine's msiexec, unlike Windows', leaves the separator of a PATH entry
        that it removes, and Wine 8's cmd stops searching at an empty entry:
        drop empty entries, so that the next step sees what Windows leaves."""
        value = self.raw_path()
        if "" in value.split(";"):
            print(f"note: Wine left the system PATH {value!r}; tidied")
            self.run("reg", "add", ENVIRONMENT, "/v", "PATH", "/t", "REG_EXPAND_SZ",
                     "/d", ";".join(self.path()), "/f", "/reg:64")

    def registry(self, key, view="64"):
        """{subkey: {name: value}} of KEY and everything below it."""
        done = self.run("reg", "query", key, "/s", "/reg:" + view)
        tree, values = {}, None
        for line in done.stdout.decode(errors="replace").splitlines():
            if line.startswith("HKEY_"):
                values = tree.setdefault(line.split("\\", 1)[1], {})
            elif values is not None and (m := re.match(r"    (.*?)    (REG_\w+)    ?(.*)$", line)):
                values[m.group(1)] = m.group(3)
        return tree

    def raw_path(self):
        key = ENVIRONMENT.split("\\", 1)[1]
        return self.registry(ENVIRONMENT).get(key, {}).get("PATH", "")

    def path(self):
        return [entry for entry in self.raw_path().split(";") if entry]

    def entries(self):
        """Add/Remove Programs' entries named thanks."""
        # Both views, as Add/Remove Programs shows them: Windows keeps every
        # MSI's entry in the 64-bit one, Wine a 32-bit MSI's in the 32-bit one.
        entries = {**self.registry(UNINSTALL, "32"), **self.registry(UNINSTALL, "64")}
        return [v for v in entries.values() if v.get("DisplayName") == "thanks"]

    def files(self):
        if not os.path.isdir(self.unix_folder):
            return None
        return sorted(os.listdir(self.unix_folder))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def expect(step, what, seen, wanted):
    if seen != wanted:
        raise Failed(f"{step}: {what} {seen!r}, expected {wanted!r}")


def installed(machine, step, version, path_before):
    """The state that an installed VERSION leaves, whichever way it came."""
    expect(step, "the files in " + machine.folder, machine.files(), ["LICENSE", "THIRD-PARTY-NOTICES", "thanks.exe"])
    path = [e.rstrip("\\") for e in machine.path()]
    expect(step, "the system PATH", path, [e.rstrip("\\") for e in path_before] + [machine.folder])
    entries = machine.entries()
    expect(step, "the Add/Remove Programs entries (DisplayVersion, Publisher, InstallLocation)",
           [(e.get("DisplayVersion"), e.get("Publisher"), e.get("InstallLocation", "").rstrip("\\")) for e in entries],
           [(version, machine.publisher, machine.folder)])
    remembered = machine.registry("HKLM\\Software\\thanks", "32")
    expect(step, "the folder remembered in HKLM\\Software\\thanks",
           [v.get("InstallDir", "").rstrip("\\") for v in remembered.values()], [machine.folder])
    # A new command prompt finds the program through the PATH.
    done = machine.run("cmd", "/c", "thanks")
    expect(step, "cmd /c thanks printed", done.stdout, b"thanks\r\n")
    expect(step, "cmd /c thanks wrote to standard error", done.stderr, b"")


def removed(machine, step, path_before):
    expect(step, "the install folder, which should be gone, holds", machine.files(), None)
    expect(step, "the system PATH", machine.path(), path_before)
    expect(step, "the Add/Remove Programs entries", machine.entries(), [])
    # The remembered folder, in the 32-bit view that both architectures read.
    expect(step, "HKLM\\Software\\thanks, which should be gone, holds",
           machine.registry("HKLM\\Software\\thanks", "32"), {})


def succeeds(step, result):
    status, log = result
    if status != 0:
        raise Failed(f"{step}: msiexec ended with {status}; the end of its log:\n" + log[-2000:])


def install(machine, step, msi, version, path_before, *properties, line=None):
    succeeds(step, machine.msiexec("/i", windows_path(msi), *properties, line=line))
    installed(machine, step, version, path_before)


def uninstall(machine, step, msi, path_before):
    succeeds(step, machine.msiexec("/x", windows_path(msi)))
    removed(machine, step, path_before)


def install_and_remove(machine, version, msi):
    path_before = machine.path()
    removed(machine, "before installing", path_before)
    install(machine, "install " + version, msi, version, path_before)
    uninstall(machine, "uninstall " + version, msi, path_before)


def package_code(msi):
    summary = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True).stdout
    return re.search(r"^Revision number \(UUID\): (\S+)$", summary, re.M).group(1)


def refused(machine, step, msi, found, version, path_before):
    """MSI refused, as Windows refuses it (its launch condition's message, and
    1603, whose low byte Wine keeps), FOUND in its log; VERSION stays. Wine's
    msiexec does not log the message, so its text is read from the MSI."""
    status, log = machine.msiexec("/i", windows_path(msi))
    if status == 0 or not re.search(found + r" = \{", log):
        raise Failed(f"{step}: msiexec ended with {status} and found no {found}; the end of its log:\n" + log[-2000:])
    conditions = msi_table(msi, "LaunchCondition")
    if [f"NOT {found}", DOWNGRADE_MESSAGE] not in conditions:
        raise Failed(f"{step}: the MSI says nothing when it refuses: {conditions!r}")
    installed(machine, step + ", refused", version, path_before)
    return status


def lifecycle(machine, arch, version, make_msi, work):
    numbers = [int(n) for n in version.split(".")]
    newer = ".".join(str(n) for n in numbers[:2] + [numbers[2] + 1])
    # (-D NAME=VALUE, or -DNAME=VALUE)
    words = [w for a in make_msi for w in (a.split(" ", 1) if a.startswith("-D ") else [a])]
    words = [w[2:] if w.startswith("-D") else w for w in words]
    define = dict(w.split("=", 1) for w in words if w.startswith("MSI_") and "=" in w)
    other = [row["winget"] for row in targets().values() if row["system"] == "Windows" and row["winget"] != arch][0]
    # The other architecture's MSIs, from the same files: its codes swapped.
    as_other = [f"-DMSI_ARCH={other}", f"-DMSI_UPGRADE_CODE={define['MSI_OTHER_UPGRADE_CODES']}",
                f"-DMSI_OTHER_UPGRADE_CODES={define['MSI_UPGRADE_CODE']}"]
    msiinfo = os.path.join(os.path.dirname(define["MSI_MSIBUILD"]), "msiinfo")
    msis = {}

    # The files' and the summary's times fixed, as a release fixes them.
    env = {**os.environ, "SOURCE_DATE_EPOCH": os.environ.get("SOURCE_DATE_EPOCH") or "1700000000"}

    def make(name, v, *more):
        msis[name] = os.path.join(work, name, "thanks.msi")
        subprocess.run(make_msi[:-2] + [f"-DMSI_VERSION={v}", f"-DMSI_OUTPUT={msis[name]}", *more] + make_msi[-2:],
                       check=True, stdout=subprocess.DEVNULL, env=env)
        return package_code(msis[name])

    def tables_code(msi):
        done = subprocess.run([make_msi[0], f"-DMSIINFO={msiinfo}", f"-DMSI={msi}",
                               f"-DNAMESPACE={define['MSI_UPGRADE_CODE']}", "-P",
                               os.path.join(HERE, "package-code.cmake")], capture_output=True, text=True, check=True)
        return done.stderr.strip().splitlines()[-1]

    # The PackageCode names the package: the same files give the same one,
    # one changed file or one changed row another, and the one in the
    # summary is the one its tables give.
    licence = define["MSI_LICENSE"]
    changed = os.path.join(work, "LICENSE")
    with open(licence, "rb") as f, open(changed, "wb") as g:
        g.write(f.read() + b"\n")
    code = make(version, version)
    expect("the package code", "of the same files made again", make("again", version), code)
    if make("changed", version, f"-DMSI_LICENSE={changed}") == code:
        raise Failed(f"the package code: {code} for a changed LICENSE too")
    expect("the package code", "that the tables give", tables_code(msis[version]), code)
    row_changed = os.path.join(work, "row.msi")
    with open(msis[version], "rb") as f, open(row_changed, "wb") as g:
        g.write(f.read())
    subprocess.run([define["MSI_MSIBUILD"], row_changed, "-q",
                    "UPDATE `Property` SET `Value` = '0' WHERE `Property` = 'ARPNOMODIFY'"], check=True)
    if tables_code(row_changed) == code:
        raise Failed(f"the package code: {code} for a changed Property row too")
    make(newer, newer)
    make(f"{other} {version}", version, *as_other)
    make(f"{other} {newer}", newer, *as_other)

    # For every user, or not at all: a per-user install is refused, and
    # leaves nothing behind.
    path_before = machine.path()
    removed(machine, "before installing", path_before)
    step = "a per-user install"
    status, log = machine.msiexec("/i", windows_path(msis[version]), 'ALLUSERS=""', "MSIINSTALLPERUSER=1")
    if status == 0:
        raise Failed(f"{step} ended with 0; the end of its log:\n" + log[-2000:])
    removed(machine, step + ", refused", path_before)

    # As winget installs with --location: the manifest's own switch, the
    # user's folder (with a space) in it. The folder is shown in Add/Remove
    # Programs and kept by an upgrade, which is given none, and by the other
    # architecture's MSI.
    machine.use(arch, "C:\\My Tools\\thanks")
    switch = INSTALL_LOCATION.replace("<INSTALLPATH>", machine.folder)
    install(machine, f"install {version} as winget does, {switch}", msis[version], version, path_before,
            line=f'/i "{windows_path(msis[version])}" {switch}')
    install(machine, f"upgrade to {newer}, no folder given", msis[newer], newer, path_before)
    install(machine, f"the {other} MSI of {newer} over it", msis[f"{other} {newer}"], newer, path_before)
    uninstall(machine, f"uninstall the {other} MSI from {machine.folder}", msis[f"{other} {newer}"], path_before)

    # Given the other architecture's own Program Files, it installs there,
    # and a removal, given no folder, takes everything from there.
    machine.use(other)
    # (As a command line writes it: the folder, which has spaces, in quotes.)
    given = f'/i "{windows_path(msis[version])}" INSTALLDIR="{machine.folder}"'
    install(machine, f"install {version} into {machine.folder}", msis[version], version, path_before, line=given)
    uninstall(machine, f"uninstall {version} from {machine.folder}", msis[version], path_before)
    # And an upgrade from there, given no folder, moves to this one's own
    # Program Files, leaving nothing of the old one (its files, its PATH entry).
    install(machine, f"install {version} into {machine.folder} again", msis[version], version, path_before,
            line=given)
    there = machine.unix_folder
    machine.use(arch)
    install(machine, f"upgrade to {newer}, no folder given", msis[newer], newer, path_before)
    expect(f"upgrade to {newer} from the other's Program Files", "the old folder, which should be gone, holds",
           sorted(os.listdir(there)) if os.path.isdir(there) else None, None)
    uninstall(machine, "uninstall " + newer, msis[newer], path_before)

    machine.use(arch)
    removed(machine, "before installing", path_before)
    install(machine, "install " + version, msis[version], version, path_before)
    install(machine, "install " + version + " again", msis[version], version, path_before)
    # A repair, as Add/Remove Programs makes one: every file and entry again.
    os.unlink(os.path.join(machine.unix_folder, "thanks.exe"))
    install(machine, "a repair (REINSTALL=ALL REINSTALLMODE=vamus), thanks.exe deleted", msis[version], version,
            path_before, "REINSTALL=ALL", "REINSTALLMODE=vamus")
    install(machine, "upgrade to " + newer, msis[newer], newer, path_before)
    # An older one is refused, of this architecture or the other, alike.
    status = refused(machine, f"install {version} over {newer}", msis[version], "WIX_DOWNGRADE_DETECTED", newer,
                     path_before)
    expect(f"install the {other} MSI of {version} over {newer}", "msiexec's status, as for the same architecture's",
           refused(machine, f"install the {other} MSI of {version} over {newer}", msis[f"{other} {version}"],
                   "THANKS_NEWER_OTHER_ARCHITECTURE", newer, path_before), status)
    uninstall(machine, "uninstall " + newer, msis[newer], path_before)

    # An upgrade across architectures, each in its own Program Files.
    machine.use(other)
    install(machine, f"install the {other} MSI of {version}", msis[f"{other} {version}"], version, path_before)
    machine.use(arch)
    install(machine, f"upgrade to {newer} of {arch}", msis[newer], newer, path_before)
    uninstall(machine, "uninstall " + newer, msis[newer], path_before)


def replace(machine, version, first, second):
    """Each architecture replaces the other."""
    path_before = machine.path()
    removed(machine, "before installing", path_before)
    msis = {}
    for arch, msi in (first, second, first):
        machine.use(arch)
        install(machine, f"install the {arch} MSI" + (" over the other" if msis else ""), msi, version, path_before)
        msis[arch] = msi
    uninstall(machine, f"uninstall the {first[0]} MSI", first[1], path_before)


def main(argv):
    mode, wine_env, wine, arch, build = argv[1:6]
    facts = release_facts(build)
    version = facts["version"]
    machine = Machine(wine_env, wine, arch)
    machine.publisher = facts["publisher"]
    try:
        if mode == "lifecycle":
            with tempfile.TemporaryDirectory() as work:
                lifecycle(machine, arch, version, argv[argv.index("--") + 1:], work)
        elif mode == "replace":
            replace(machine, version, *(tuple(a.split("=", 1)) for a in argv[6:8]))
        else:
            install_and_remove(machine, version, argv[6])
    except Failed as failure:
        print(f"FAIL {failure}")
        return 1
    print(f"ok: {mode} {version} ({arch}) in {machine.prefix}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
