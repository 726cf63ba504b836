"""Process look-ups of the end-to-end tests, from /proc: the doors and test
BBSes still running, and the CPU time a process used."""

import os
import signal
import time
from pathlib import Path

import e2e_util as e2e


_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process, all its threads, in seconds."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / _TICKS


def cpu_share(pid, seconds):
    """The share of one core the process used over the next seconds."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def live_processes():
    """(pid, argv as bytes) of every process still running, this one left out."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            yield int(entry.name), argv


def door_pids(node_dir):
    """The running doors started with a drop file under node_dir."""
    prefix = str(node_dir)
    return [pid for pid, argv in live_processes()
            if len(argv) >= 2 and argv[0].endswith(b"/slangor")
            and argv[1].decode("utf-8", "replace").startswith(prefix)]


def door_pid(node_dir, timeout=e2e.DEFAULT_TIMEOUT):
    """The one door running for node_dir."""
    return e2e.wait_until(lambda: (door_pids(node_dir) or [None])[0], timeout,
                          "the door to run")


PROGRAM_NAMES = ("slangor", "slangor-os2", "slangor-dos", "slangor-bbs")


def programs_running_with(text):
    """The pids of the system's programs whose command line mentions text
    (a test's private folder names every door and BBS it started)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            name = Path(os.readlink(entry / "exe")).name
            cmdline = (entry / "cmdline").read_bytes().decode("utf-8", "replace")
        except OSError:
            continue
        if name.replace(" (deleted)", "") in PROGRAM_NAMES and text in cmdline:
            found.append(int(entry.name))
    return found


def assert_nothing_left(folder, what="the call", timeout=e2e.DEFAULT_TIMEOUT):
    try:
        e2e.wait_until(lambda: not programs_running_with(str(folder)), timeout,
                       "the programs to end")
    except AssertionError:
        raise AssertionError("%s: still running: %r" % (
            what, programs_running_with(str(folder)))) from None


def processes_naming(text):
    """The pids of the processes, whatever their program, whose command line
    mentions text."""
    return [pid for pid, argv in live_processes()
            if text in b"\0".join(argv).decode("utf-8", "replace")]


def kill_all(pids):
    """SIGKILL to each of the processes, those already gone passed over: what
    a failed test left running."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
