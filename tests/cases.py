#!/usr/bin/env python3
"""Start the program the ways a user can, and check the bytes that come back.

    cases.py --list                       the names of the cases, one a line
    cases.py CASE EXPECTED [--explain VAR=VALUE] -- COMMAND...
                                          run one case

EXPECTED is what standard output must hold, written with Python escapes
(thanks\\n). COMMAND starts the program: its path, behind a launcher such as
Wine where the build is for another system. Every run must also leave
standard error empty, end with status 0 and leave its working folder empty.
With --explain, a case that fails runs once more with VAR=VALUE in its
environment, and what that run wrote is shown: the launcher's own account
(Wine's error channel, say), which the counted runs keep quiet.
"""

import codecs
import os
import subprocess
import sys
import tempfile

# Long enough for a cold emulator, short enough that a hang fails the case.
TIMEOUT = 60

# What a user can do to the program. Keys of each case:
#   args    arguments after the program's name (str or bytes)
#   stdin   "eof" (default), "closed", "data", or "silent": a pipe whose
#           writer stays open and never writes
#   stdout  "pipe" (default), "file", "closed", "full" (a device with no
#           space left), or "gone": a pipe whose reader has already left
#   env     the whole environment instead of the inherited one
#   runs    how many times to start it; every run must give the same bytes
CASES = {
    "no-args": {},
    "several-args": {"args": ["one", "two words", "three"]},
    "empty-args": {"args": ["", "", ""]},
    "wildcards": {"args": ["*", "?", "*.*", "[a-z]*", "~", "%PATH%", "$HOME"]},
    "quotes": {"args": ['"', "'", 'say "hi"', "\\", '\\"', "a\tb", "a\nb"]},
    "non-ascii": {"args": ["dank\u00eb", "\u0441\u043f\u0430\u0441\u0438\u0431\u043e", b"\xff\xfe\x80"]},
    "option-like": {"args": ["--help", "-h", "/?", "--version", "-", "--"]},
    "stdin-closed": {"stdin": "closed"},
    "stdin-eof": {"stdin": "eof"},
    "stdin-data": {"stdin": "data"},
    "stdin-silent-pipe": {"stdin": "silent"},
    "stdout-file": {"stdout": "file"},
    "stdout-pipe": {"stdout": "pipe"},
    "stdout-closed": {"stdout": "closed"},
    "stdout-full": {"stdout": "full"},
    # The system ends a writer whose reader has gone (SIGPIPE on POSIX); the
    # program keeps that default, so no status is asserted here.
    "stdout-reader-gone": {"stdout": "gone"},
    "env-empty": {"env": {}},
    "env-odd-locale": {"env": {**os.environ, "LANG": "xx_XX.bogus",
                               "LC_ALL": "tr_TR.UTF-8", "LC_CTYPE": "C.nonsense"}},
    "repeated": {"runs": 5},
}


class Hung(Exception):
    pass


def start(case, command):
    """Run the program once.

    Returns (status, standard output or None where it cannot be read back,
    standard error, names left in the working folder)."""
    stdin_mode = case.get("stdin", "eof")
    stdout_mode = case.get("stdout", "pipe")
    close_in_child = []
    ours = []  # descriptors to close once the child has ended

    stdin = subprocess.PIPE
    if stdin_mode == "closed":
        stdin = subprocess.DEVNULL
        close_in_child.append(0)
    elif stdin_mode == "silent":
        stdin, writer = os.pipe()
        ours += [stdin, writer]

    stdout = subprocess.PIPE
    # Standard error goes to a file, not a pipe: a helper that outlives the
    # program (Wine's server) may hold it open, and must not hold up the case.
    with tempfile.TemporaryFile() as capture, tempfile.TemporaryFile() as errors, \
            tempfile.TemporaryDirectory() as cwd:
        if stdout_mode == "file":
            stdout = capture
        elif stdout_mode == "closed":
            stdout = subprocess.DEVNULL
            close_in_child.append(1)
        elif stdout_mode == "full":
            stdout = os.open("/dev/full", os.O_WRONLY)
            ours.append(stdout)
        elif stdout_mode == "gone":
            reader, stdout = os.pipe()
            os.close(reader)
            ours.append(stdout)

        try:
            child = subprocess.Popen(
                command + [a if isinstance(a, bytes) else a.encode() for a in case.get("args", [])],
                stdin=stdin, stdout=stdout, stderr=errors,
                env=case.get("env"), cwd=cwd,
                preexec_fn=(lambda: [os.close(fd) for fd in close_in_child]) if close_in_child else None)
            data = b"x" * 100_000 if stdin_mode == "data" else b""
            try:
                out, _ = child.communicate(data if stdin == subprocess.PIPE else None, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                child.kill()
                child.communicate()
                raise Hung(f"did not end within {TIMEOUT} s")
        finally:
            for fd in ours:
                os.close(fd)

        if stdout_mode == "file":
            capture.seek(0)
            out = capture.read()
        elif stdout_mode != "pipe":
            out = None
        errors.seek(0)
        err = errors.read()
        return child.returncode, out, err, sorted(os.listdir(cwd))


def explain(case, command, setting):
    """One more run with SETTING (VAR=VALUE) in the environment, shown."""
    var, value = setting.split("=", 1)
    env = dict(case.get("env", os.environ))
    env[var] = value
    try:
        status, out, err, _ = start({**case, "env": env}, command)
    except Hung as hang:
        print(f"once more with {setting}, which does not count: {hang}")
        return
    print(f"once more with {setting}, which does not count: status {status}, standard output "
          f"{'not read back' if out is None else repr(out)}; standard error:")
    for line in err.decode(errors="replace").splitlines() or ["(nothing)"]:
        print(f"  | {line}")


def check(name, expected, command, setting=None):
    case = CASES[name]
    runs = case.get("runs", 1)
    faults = []
    for run in range(1, runs + 1):
        at = f" (run {run} of {runs})" if runs > 1 else ""
        try:
            status, out, err, left = start(case, command)
        except Hung as hang:
            faults.append(f"{hang}{at}")
            continue
        if out is not None and out != expected:
            faults.append(f"standard output {out!r}, expected {expected!r}{at}")
        if err:
            faults.append(f"standard error {err!r}, expected b''{at}")
        if status != 0 and case.get("stdout") != "gone":
            faults.append(f"exit status {status}, expected 0{at}")
        if left:
            faults.append(f"left {left} in its working folder{at}")
    for fault in faults:
        print(f"FAIL {name}: {fault}")
    if faults and setting:
        explain(case, command, setting)
    if not faults:
        shown = "not read back" if out is None else repr(out)
        print(f"ok {name}: status {status}, standard output {shown}, standard error {err!r}")
    return 1 if faults else 0


def main(argv):
    if argv == ["--list"]:
        print("\n".join(CASES))
        return 0
    setting = None
    if len(argv) > 3 and argv[2] == "--explain":
        setting = argv[3]
        argv = argv[:2] + argv[4:]
    if len(argv) < 4 or argv[2] != "--" or argv[0] not in CASES or (setting and "=" not in setting):
        sys.exit(__doc__)
    expected = codecs.escape_decode(argv[1].encode())[0]
    return check(argv[0], expected, [os.fsencode(a) for a in argv[3:]], setting)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
