#!/usr/bin/env python3
"""Check, at the system calls, that the program consults nothing.

    syscalls.py strace STRACE PROGRAM   the program as it is, under strace -f
    syscalls.py qemu QEMU PROGRAM       under qemu's user-mode emulator, whose
                                        -strace prints the guest's calls

Runs PROGRAM a few ways (no arguments; arguments, data on standard input and
an odd environment) and fails on any call outside the list below: a file
opened, read or looked at, anything read at all, any write but the one line
to descriptor 1, output other than that line, or an end other than
exit_group(0). A call that is new to the list fails the test until someone
has looked at it and named it here. For static programs only: a dynamic
one's loader opens and reads its libraries, as it must.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# What the static C runtime does on its own before main and at exit.
ALLOWED = {
    "brk": "the heap, for stdio's buffers",
    "arch_prctl": "thread-local storage (x86-64)",
    "set_thread_area": "thread-local storage (i386)",
    "set_tid_address": "thread start-up",
    "set_robust_list": "thread start-up",
    "rseq": "restartable sequences, registered by glibc",
    "prlimit64": "the stack limit, read at start",
    "ugetrlimit": "the stack limit, read at start (32-bit ARM and x86)",
    "getrandom": "the stack protector's and malloc's random values",
    "mprotect": "RELRO: the relocated data made read-only",
    "futex": "the C++ runtime's once-only initialisation, with no other thread",
    "uname": "the kernel's version, which glibc reads so where no vDSO gives it (under qemu)",
    "riscv_hwprobe": "the processor's extensions, which glibc asks the kernel at start (riscv64)",
}
# Calls that qemu 7.2 has no name for, and prints as "Unknown syscall N": by
# the machine's own numbers (the kernel's tables for each), which each row of
# the targets table whose emulator it is gives as "qemu_unnamed".
TARGETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "targets.json")


def unnamed(qemu):
    with open(TARGETS, encoding="utf-8") as f:
        rows = json.load(f).values()
    return {int(number): name for row in rows if row["emulator"].split()[:1] == [os.path.basename(qemu)]
            for number, name in row.get("qemu_unnamed", {}).items()}


STRACE_LINE = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)\) += (.*)$")
QEMU_LINE = re.compile(r"^\d+ (\w+)\((.*)\) = (.*)$")


def strace_calls(trace, faults):
    calls = []
    for line in trace.splitlines():
        if line.startswith("+++") or line.startswith("---"):
            continue  # exit and signal notes
        m = STRACE_LINE.match(line)
        if m:
            calls.append(m.groups())
        elif "exit_group(" in line:  # "exit_group(0) = ?" is matched; a resumed line is not
            calls.append(("exit_group", line.split("(", 1)[1].split(")")[0], "?"))
        else:
            faults.append(f"a line strace wrote that this test cannot read: {line!r}")
    return calls


def qemu_calls(trace, faults, names):
    calls = []
    for line in trace.splitlines():
        m = QEMU_LINE.match(line)
        unnamed = re.match(r"^\d+ Unknown syscall (\d+)$", line)
        end = re.match(r"^\d+ exit_group\((.*)\)$", line)
        if m:
            calls.append(m.groups())
        elif unnamed:
            number = int(unnamed.group(1))
            calls.append((names.get(number, f"syscall {number}"), "", "?"))
        elif end:
            calls.append(("exit_group", end.group(1), "?"))
        else:
            faults.append(f"a line qemu wrote that this test cannot read: {line!r}")
    return calls


def judge(calls, faults):
    """The faults in one run's calls, after the program's own start."""
    writes = []
    for name, args, result in calls:
        flat = re.sub(r",\s*", ",", args)
        if name in ALLOWED:
            continue
        if name in ("readlink", "readlinkat") and '"/proc/self/exe"' in flat:
            continue  # the static runtime finds its own image's path, and reads nothing there
        if (name in ("newfstatat", "statx") and flat.startswith('1,"",')) or (name == "fstat" and flat.startswith("1,")):
            continue  # stdio asks what standard output is, to choose its buffering
        if name == "ioctl" and flat.startswith("1,TCGETS"):
            continue  # stdio asks whether standard output is a terminal
        if name in ("mmap", "mmap2") and "MAP_ANONYMOUS" in flat and flat.split(",")[4:5] == ["-1"]:
            continue  # memory, of no file: malloc's heap where brk cannot grow
        if name == "write":
            writes.append((flat.split(",")[0], flat.rsplit(",", 1)[-1], result))
            continue
        if name == "exit_group":
            if args != "0":
                faults.append(f"exit_group({args}), expected exit_group(0)")
            continue
        faults.append(f"{name}({args}) = {result}")
    if writes != [("1", "7", "7")]:
        faults.append(f"wrote {writes} (descriptor, length, result), expected one write of 7 bytes to 1")
    if not calls or calls[-1][0] != "exit_group":
        faults.append(f"the last call is {calls[-1:]}, not exit_group(0)")


def run(tracer, tool, program, how, work):
    """FAULTS of one run."""
    faults = []
    log = os.path.join(work, "trace")
    if tracer == "strace":
        command = [tool, "-f", "-qq", "-s", "64", "-o", log, "--", program]
    else:
        command = [tool, "-strace", "-D", log, program]
    done = subprocess.run(command + how["args"], input=how["stdin"], capture_output=True,
                          env=how["env"], cwd=work, check=False)
    with open(log, errors="replace") as f:
        trace = f.read()
    if tracer == "strace":
        calls = strace_calls(trace, faults)
        if not calls or calls[0][0] != "execve" or not calls[0][1].startswith(f'"{program}"'):
            faults.append(f"the trace does not begin with the program's execve: {calls[:1]}")
        calls = calls[1:]
    else:
        calls = qemu_calls(trace, faults, unnamed(tool))
    judge(calls, faults)
    if done.stdout != b"thanks\n" or done.stderr:
        faults.append(f"printed {done.stdout!r} and {done.stderr!r} on standard error")
    return faults


def main(tracer, tool, program):
    ways = {
        "no arguments": {"args": [], "stdin": b"", "env": {"PATH": "/usr/bin:/bin"}},
        "arguments, standard input and an odd environment": {
            "args": ["--help", "*", "/etc/passwd", ""],
            "stdin": b"data that nobody reads\n" * 1000,
            # The tracer runs in it too, so nothing that its own loader would act on.
            "env": {"HOME": "/nonexistent", "LANG": "tr_TR.UTF-8", "LC_ALL": "xx_XX.bogus",
                    "TZ": ":/etc/localtime", "TERM": "dumb", "THANKS": "x" * 10000},
        },
    }
    failed = False
    for way, how in ways.items():
        with tempfile.TemporaryDirectory() as work:
            faults = run(tracer, tool, program, how, work)
        for fault in faults:
            print(f"FAIL {way}: {fault}")
        if not faults:
            print(f"ok {way}: only the runtime's own calls, one write of the line, exit_group(0)")
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("strace", "qemu"):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
