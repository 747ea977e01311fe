#!/usr/bin/env python3
"""Runs the tests, side by side where the machine has the cores for them.

    tools/check            what a commit needs: tools/setup, tools/lint, the
                           first errors a newcomer meets
                           (tools/check-first-errors), and
                           for every variant and target its workflow (build,
                           the table of cases, the header, system-call and
                           manual checks, its packages) and its packages'
                           own checkers (packaging/check-packages). No root.
    tools/check --release  that, then a release of HEAD (tools/release) and
                           every release check: what it holds, how a
                           distribution builds it, that it rebuilds bit for
                           bit, that its signatures verify, that apt, dnf and
                           zypper install it from the repositories. Root, for
                           the chroots.
    tools/check --release --ci
                           as CI runs it: also the README's two lines in a
                           fresh Debian 13 (tools/check-debian 13), beside
                           the rest, and at the end, alone, the start-up
                           benchmark.

Each step's output goes to a log of its own; a step that fails is shown
whole, no later step starts, and those running are let finish. Every step
prints its wall time, and the run ends with a table of them. THANKS_JOBS
sets how many steps run at once (the cores this process may use, unless set).
"""

import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Step:
    def __init__(self, name, argv, after=(), alone=False, shown=False):
        self.name, self.argv, self.after, self.alone, self.shown = name, argv, list(after), alone, shown
        self.process = self.log = None
        self.started = self.seconds = self.status = None


def presets(kind):
    listed = subprocess.run(["cmake", f"--list-presets={kind}"], cwd=ROOT, check=True, text=True,
                            capture_output=True).stdout
    return [line.split('"')[1] for line in listed.splitlines() if line.startswith('  "')]


LEFT = []  # folders to remove at the end


def workflow(preset, packaged):
    """The preset's workflow. Not as root, its packages are packed as root
    would pack them (fakeroot): CPack's archives record their packer's ids,
    and a release is the same whoever makes it."""
    if os.geteuid() == 0 or not packaged:
        return ["cmake", "--workflow", "--preset", preset, "--fresh"]
    return ["sh", "-c", 'cmake --preset "$1" --fresh && cmake --build --preset "$1" && ctest --preset "$1" &&'
            ' fakeroot -- cpack --preset "$1"', "-", preset]


def as_another_user(argv):
    """ARGV, as root runs it, as another user: then the release and the
    workflows' builds, which check-reproducible compares byte for byte, are
    made by two users. The folders it writes are that user's."""
    if os.geteuid() != 0:
        return argv
    user = pwd.getpwnam("nobody")
    probe = subprocess.run(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                            "test", "-r", os.path.join(ROOT, "CMakeLists.txt")])
    if probe.returncode:
        print(f"check: {ROOT} is closed to other users, so the release is made as root, and that its bytes are"
              " the same whoever makes them is not shown this time", flush=True)
        return argv
    for folder in ("dist", "build/release"):
        os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
        for top, dirs, files in os.walk(os.path.join(ROOT, folder)):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)
    home = tempfile.mkdtemp(prefix="release-home.")
    LEFT.append(home)
    os.chown(home, user.pw_uid, user.pw_gid)
    # (git reads the root-owned clone once told it is safe.)
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "env", f"HOME={home}",
            "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=safe.directory", f"GIT_CONFIG_VALUE_0={ROOT}"] + argv


def plan(release, ci):
    steps = [Step("tools/lint", ["tools/lint"]), Step("tools/check-first-errors", ["tools/check-first-errors"])]
    packaged = set(presets("package"))
    for preset in presets("workflow"):
        # Configured afresh: a build tree keeps the flags of its first configure.
        steps.append(Step(f"workflow {preset}", workflow(preset, preset in packaged)))
        if preset in packaged:
            steps.append(Step(f"packages {preset}", ["packaging/check-packages", preset],
                              after=[f"workflow {preset}"]))
    tier = [s.name for s in steps]
    if release:
        # The release builds from the tarball's tree beside the workflows; the checks
        # that compare with their trees or run in them wait for them.
        steps.append(Step("tools/release", as_another_user(["tools/release"])))
        both = tier + ["tools/release"]
        # The rehearsal signs that release with every key a release manager
        # has; what users get is checked on its bytes, the unsigned release
        # against the tested builds.
        signed = ["tools/check-signing"]
        steps += [
            Step("tools/check-signing", ["tools/check-signing"], after=["tools/release"]),
            Step("tools/check-release", ["tools/check-release", "build/signed"], after=both + signed),
            Step("tools/check-reproducible", ["tools/check-reproducible"], after=both),
            Step("tools/check-distribution", ["tools/check-distribution"], after=["tools/release"]),
            Step("tools/check-publish", ["tools/check-publish"], after=signed),
        ]
    if ci:
        # (And there, the release rebuilt: from another Debian than it was made on.)
        steps.append(Step("tools/check-debian 13", ["tools/check-debian", "13", "--rebuild", "dist"],
                          after=["tools/release"]))
        # Timing wants the machine to itself.
        # Its figures are for the record: shown whatever happens.
        steps.append(Step("bench/startup", ["bench/startup"], after=[s.name for s in steps], alone=True,
                          shown=True))
    return steps


def jobs():
    if os.environ.get("THANKS_JOBS"):
        return max(1, int(os.environ["THANKS_JOBS"]))
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def show_output(step):
    with open(step.log.name, errors="replace") as log:
        for line in log:
            sys.stdout.write("  | " + line)


def show_failure(step):
    print(f"FAILED: {step.name} (exit status {step.status}, {step.seconds:.0f} s). Its whole output:", flush=True)
    show_output(step)
    print(f"FAILED: {step.name} (exit status {step.status}); its output is above.", flush=True)


RUNNING = []  # the steps under way, for an interrupt to stop


def run(steps, slots, logs):
    waiting, running, done, failed = list(steps), RUNNING, {}, []
    while waiting or running:
        for step in list(waiting):
            if failed:
                break
            if any(name not in done for name in step.after):
                continue
            if step.alone and running or any(s.alone for s in running) or len(running) >= slots:
                break
            step.log = open(os.path.join(logs, f"{len(done) + len(running):02d}.log"), "w+b")
            step.started = time.monotonic()
            print(f"start: {step.name}", flush=True)
            # (A process group of its own, which an interrupt stops whole;
            # an interrupt while it starts waits until it is among those
            # running, or the step would be left running unseen.)
            interrupted = []
            previous = signal.signal(signal.SIGINT, lambda number, frame: interrupted.append(number))
            try:
                step.process = subprocess.Popen(step.argv, cwd=ROOT, stdin=subprocess.DEVNULL,
                                                stdout=step.log, stderr=subprocess.STDOUT, start_new_session=True)
                waiting.remove(step)
                running.append(step)
            finally:
                signal.signal(signal.SIGINT, previous)
            if interrupted:
                raise KeyboardInterrupt
        if failed and not running:
            break
        time.sleep(0.2)
        for step in list(running):
            if step.process.poll() is None:
                continue
            running.remove(step)
            step.status, step.seconds = step.process.returncode, time.monotonic() - step.started
            step.log.flush()
            done[step.name] = step
            if step.status == 0:
                print(f"ok:    {step.name} ({step.seconds:.0f} s)", flush=True)
                if step.shown:
                    show_output(step)
            else:
                show_failure(step)
                failed.append(step)
    return failed


def alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop(running):
    """The steps under way, each process of each interrupted and waited for
    (killed after ten seconds), by name."""
    groups = [step.process.pid for step in running]
    for group in groups:
        if alive(group):
            os.killpg(group, signal.SIGINT)
    deadline = time.monotonic() + 10
    for step in running:
        try:
            step.process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    while any(alive(g) for g in groups) and time.monotonic() < deadline:
        time.sleep(0.1)
    for group in filter(alive, groups):
        os.killpg(group, signal.SIGKILL)
    for step in running:
        step.process.wait()
    while any(alive(g) for g in groups):
        time.sleep(0.1)
    return [step.name for step in running]


def main(argv):
    release, ci = "--release" in argv, "--ci" in argv
    unknown = [a for a in argv if a not in ("--release", "--ci")]
    if unknown or (ci and not release):
        sys.exit(__doc__)
    plain = re.fullmatch(r"[A-Za-z0-9._/+-]+", ROOT)
    if not plain:
        sys.exit(f"check: the clone is at {ROOT!r}, whose space or other letter rpmbuild, strace's output and"
                 " Wine's paths do not take: clone it under a path of ASCII letters, digits and ._+-")
    started = time.monotonic()
    # (Waited for whatever happens: killed, it would leave apt and dpkg at work.)
    setup = subprocess.Popen(["tools/setup"], cwd=ROOT)
    try:
        setup.wait()
    except KeyboardInterrupt:
        setup.send_signal(signal.SIGINT)
        setup.wait()
        print("check: interrupted, in tools/setup, which has stopped", flush=True)
        return 130
    if setup.returncode:
        sys.exit(f"FAILED: tools/setup (exit status {setup.returncode})")
    setup_seconds = time.monotonic() - started
    print(f"ok:    tools/setup ({setup_seconds:.0f} s)", flush=True)
    if release:
        # The rehearsal's throwaway keys: private, outside every tree, gone at the end.
        keys = tempfile.mkdtemp(prefix="release-keys.")
        LEFT.append(keys)
        os.environ["THANKS_TEST_KEYS"] = keys
    steps = plan(release, ci)
    slots = jobs()
    print(f"check: {len(steps)} steps, up to {slots} at once", flush=True)
    try:
        with tempfile.TemporaryDirectory(prefix="check.") as logs:
            failed = run(steps, slots, logs)
    except KeyboardInterrupt:
        names = stop(RUNNING)
        print(f"check: interrupted; stopped {', '.join(names) or 'no step'}", flush=True)
        return 130
    finally:
        for folder in LEFT:
            shutil.rmtree(folder, ignore_errors=True)
    total = time.monotonic() - started
    print("\nstep                               seconds")
    print(f"{'tools/setup':<34} {setup_seconds:>8.0f}")
    for step in steps:
        seconds = "failed" if step.status not in (0, None) else "-" if step.seconds is None else f"{step.seconds:.0f}"
        print(f"{step.name:<34} {seconds:>8}")
    print(f"{'the whole check, wall time':<34} {total:>8.0f}")
    if failed:
        print(f"check: FAILED: {', '.join(s.name for s in failed)}")
        return 1
    print("check: every step passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        print("check: interrupted", flush=True)
        sys.exit(130)
