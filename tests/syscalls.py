#!/usr/bin/env python3
"""Check, at the system calls, that the program consults nothing.

    syscalls.py STRACE PROGRAM

Runs PROGRAM under strace -f a few ways (no arguments; arguments, data on
standard input and an odd environment) and fails on any call outside the
list below: a file opened, read or looked at, anything read at all, any
write but the one line to descriptor 1, or an end other than exit_group(0).
A call that is new to the list fails the test until someone has looked at
it and named it here. For static programs only: a dynamic one's loader
opens and reads its libraries, as it must.
"""

import os
import re
import subprocess
import sys
import tempfile

# What the static C runtime does on its own before main and at exit.
ALLOWED = {
    "brk": "the heap, for stdio's buffers",
    "arch_prctl": "thread-local storage (x86-64)",
    "set_tid_address": "thread start-up",
    "set_robust_list": "thread start-up",
    "rseq": "restartable sequences, registered by glibc",
    "prlimit64": "the stack limit, read at start",
    "getrandom": "the stack protector's and malloc's random values",
    "mprotect": "RELRO: the relocated data made read-only",
    "futex": "the C++ runtime's once-only initialisation, with no other thread",
}
LINE = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)\) += (.*)$")


def judge(trace, program):
    """The faults in one strace log."""
    faults, writes, calls = [], [], []
    for line in trace.splitlines():
        if line.startswith("+++") or line.startswith("---"):
            continue  # exit and signal notes
        m = LINE.match(line)
        if not m:
            if "exit_group(" in line:  # "exit_group(0) = ?" is matched; a resumed line is not
                calls.append(("exit_group", line.split("(", 1)[1].split(")")[0], "?"))
                continue
            faults.append(f"a line strace wrote that this test cannot read: {line!r}")
            continue
        calls.append(m.groups())
    if not calls or calls[0][0] != "execve" or not calls[0][1].startswith(f'"{program}"'):
        faults.append(f"the trace does not begin with the program's execve: {calls[:1]}")
    for name, args, result in calls[1:]:
        if name in ALLOWED:
            continue
        if (name, args[:16]) in (("readlink", '"/proc/self/exe"'), ("readlinkat", 'AT_FDCWD, "/proc')) \
                and '"/proc/self/exe"' in args:
            continue  # static-pie finds its own image through it, and reads nothing there
        if (name, args[:6]) in (("newfstatat", '1, "",'), ("fstat", "1, {st")):
            continue  # stdio asks what standard output is, to choose its buffering
        if name == "ioctl" and args.startswith("1, TCGETS"):
            continue  # stdio asks whether standard output is a terminal
        if name == "write":
            writes.append(args)
            continue
        if name == "exit_group":
            if args != "0":
                faults.append(f"exit_group({args}), expected exit_group(0)")
            continue
        faults.append(f"{name}({args}) = {result}")
    if writes != ['1, "thanks\\n", 7']:
        faults.append(f"wrote {writes}, expected only write(1, \"thanks\\n\", 7)")
    if not calls or calls[-1][0] != "exit_group":
        faults.append(f"the last call is {calls[-1:]}, not exit_group(0)")
    return faults


def main(strace, program):
    ways = {
        "no arguments": {"args": [], "stdin": b"", "env": {"PATH": "/usr/bin:/bin"}},
        "arguments, standard input and an odd environment": {
            "args": ["--help", "*", "/etc/passwd", ""],
            "stdin": b"data that nobody reads\n" * 1000,
            # strace runs in it too, so nothing that its own loader would act on.
            "env": {"HOME": "/nonexistent", "LANG": "tr_TR.UTF-8", "LC_ALL": "xx_XX.bogus",
                    "TZ": ":/etc/localtime", "TERM": "dumb", "THANKS": "x" * 10000},
        },
    }
    failed = False
    for way, how in ways.items():
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "trace")
            subprocess.run([strace, "-f", "-qq", "-s", "64", "-o", log, "--", program] + how["args"],
                           input=how["stdin"], stdout=subprocess.DEVNULL, env=how["env"], cwd=work, check=False)
            with open(log) as f:
                faults = judge(f.read(), program)
        for fault in faults:
            print(f"FAIL {way}: {fault}")
        if not faults:
            print(f"ok {way}: only the runtime's own calls, one write of the line, exit_group(0)")
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
