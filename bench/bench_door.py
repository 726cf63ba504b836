#!/usr/bin/env python3
"""The door under a telnet caller, each figure beside a reference measured
in the same run:

  (a) a section of --lines lines (20 000 by default, some 3.2 MB with its
      colour sequences) paged in continuous mode, end to end to a raw-socket
      caller through the test BBS, --runs times in one call: MB/s min /
      median / max, beside the very same bytes written straight to a
      loopback socket, as many copies of them as take at least 100 ms, once
      after each page of the door's (door / raw is each page over the raw
      write after it); the door's CPU per MB paged (all its threads, every
      task's schedstat in nanoseconds, read once all the door's threads
      sleep, before the page and after it, so the work the door does after
      its caller has the last byte counts too); with --charset utf8 the
      same pages from a second door run in UTF-8 (the BBS's --charset utf8),
      connected at the same time and paging in turn with the first, and the
      ratio of their CPU per MB; the syscalls sched_yield and futex per MB
      of all the door's threads over one more page, counted by `perf stat`
      on the syscall tracepoints where perf works here, else by
      `strace -f -c`, else not at all (the source is printed; that page is
      counted apart because counting slows it); and the door's peak
      resident memory after all of it;
      The same pages again with the sysop's console drawn in tmux (the
      local screen kept and shown), MB/s and CPU per MB, and whether the
      caller got the very same bytes;
  (b) the door's CPU use and its wake-ups (the voluntary and involuntary
      context switches of all its threads) while it waits at the menu with
      a caller connected, over --idle-seconds (60 by default: a door that
      sleeps until its next check is due wakes about once a minute), one
      door with no local console (the BBS's output to files) and one with
      the sysop's console drawn in tmux, both telnet callers of the test
      BBS, and beside them a door on a serial line: started straight with
      a DOOR32.SYS of comm type 1 and handle -1, its caller on its standard
      input and output, a pty whose other side the benchmark holds, as
      Linux BBS packages relay a caller; all three over the same seconds;
  (c) the time from a caller's key to its echo at the word prompt, letters
      and BS in turn, median and 99th percentile; beside a one-thread
      blocking echo server the benchmark builds with cc (a Python one when
      there is no C compiler) that sends each byte back uppercased, driven
      by the same caller code with the same keys, and beside the same server
      waiting as the door must (poll on the socket and a pipe, with a
      timeout, then a receive that does not wait); the door and both servers
      are connected at once and keyed in turn, key by key, so that a figure
      and its references see the same moments of the machine;
  (d) the time from starting the door (straight, not through the BBS, with a
      DOOR32.SYS of comm type 2 naming a connected loopback socket it
      inherits) to the first byte its caller receives, median over --starts
      starts; beside a small C program, built the same way, that reads the
      same drop file, writes one byte to that socket and ends, started just
      as the door is.

  (e) with --nodes N instead of (a) to (d): N callers at once through the
      test BBS's --nodes N, each a whole visit as the load test makes it,
      all held at the menu together while the proportional memory (Pss,
      from /proc/PID/smaps_rollup) of each door and of the node process
      that runs it (a forked BBS, one a caller) is read; their sum is what
      a caller costs; failures and the doors that ended with code 0.

  (w) with --web instead: the test BBS's web door beside a telnet caller of
      the same BBS, described in web_bench.py.

    bench_door.py --build-dir BUILD [--parts abcd] [--runs 5] [--lines 20000]
                  [--charset cp437|utf8] [--idle-seconds 60] [--keys 1000] [--starts 9]
                  [--counter auto|perf|strace|none]
    bench_door.py --build-dir BUILD --nodes 200

The machine's other load shows in every figure, the references' too; only
the figures side by side within one run compare. Figures only; nothing here
passes or fails on them.
"""

import argparse
import contextlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_processes  # noqa: E402

def door_pid(parent_pid):
    """The one child of the BBS: the door."""
    def child():
        for task in Path("/proc/%d/task" % parent_pid).iterdir():
            children = (task / "children").read_text().split()
            if children:
                return int(children[0])
        return None
    return e2e.wait_until(child, what="the door to start")


def thread_count(pid):
    return len(list(Path("/proc/%d/task" % pid).iterdir()))


def run_nanoseconds(pid):
    """Time on a CPU of every thread of the process, in nanoseconds (finer
    than the clock ticks of stat)."""
    total = 0
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total


def context_switches(pid):
    """Voluntary and involuntary switches of every thread: each is a wake-up."""
    total = 0
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if "ctxt_switches:" in line:
                    total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return total


def peak_rss_kb(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def task_states(pid):
    """The state letter of every thread of the process (R running, S asleep...)."""
    states = []
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            states.append((task / "stat").read_text().rsplit(")", 1)[1].split()[0])
        except (OSError, IndexError):
            pass
    return states


def idle_run_nanoseconds(pid, quiet=0.02, timeout=10.0):
    """The process's run time (schedstat, every thread) once all its threads
    sleep and have run no further for quiet seconds: whatever the door still
    does after its caller has the last byte (the local screen drawn, the
    worker's last send) is counted with the page that caused it."""
    deadline = time.monotonic() + timeout
    last = run_nanoseconds(pid)
    while True:
        time.sleep(quiet)
        now = run_nanoseconds(pid)
        if now == last and all(state == "S" for state in task_states(pid)):
            return now
        if time.monotonic() > deadline:
            raise AssertionError("the door did not settle within %.0f s" % timeout)
        last = now


def idle_cpu(pid, seconds):
    """(CPU s per wall s by schedstat, wake-ups in the time) of the process
    from now, all its threads."""
    start_ns, start_cs = run_nanoseconds(pid), context_switches(pid)
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    return ((run_nanoseconds(pid) - start_ns) / 1e9 / wall,
            context_switches(pid) - start_cs, wall)


LONG_LINE = ("|07Line %05d of the long section: |11the caller reads every word of it, "
             "|07nothing skipped and nothing doubled, to the very end.")


def long_screen_file(source, lines):
    """The screen file with the DOG section replaced by many lines."""
    out, skipping = [], False
    for line in source.read_bytes().split(b"\r\n"):
        if line.startswith(b"@"):
            skipping = line.strip().upper() == b"@DOG"
            out.append(line)
            if skipping:
                out.extend((LONG_LINE % i).encode() for i in range(lines))
            continue
        if not skipping:
            out.append(line)
    return b"\r\n".join(out)


def receive_until(sock, marker, area):
    """Reads into area until marker shows; returns the byte count."""
    view = memoryview(area)
    got = 0
    while True:
        n = sock.recv_into(view[got:], min(1 << 20, len(area) - got))
        if n == 0:
            raise AssertionError("connection closed after %d bytes" % got)
        start = max(0, got - len(marker))
        got += n
        if area.find(marker, start, got) >= 0:
            return got


RAW_MIN_SECONDS = 0.1


class RawLoopback:
    """The reference for (a): the same bytes through a loopback TCP
    connection, written in 64 KiB blocks by one thread and read by another,
    as many times over as it takes to last min_seconds (one page of them is
    a transfer of a few milliseconds, which the machine's other work moves
    by a factor of several)."""

    def __init__(self, min_seconds=None):
        self.min_seconds = RAW_MIN_SECONDS if min_seconds is None else min_seconds
        self.copies = 1
        self.scratch = bytearray(1 << 20)

    def _seconds(self, data, copies):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        writer = socket.create_connection(server.getsockname())
        reader, _ = server.accept()
        server.close()

        def write():
            view = memoryview(data)
            for _ in range(copies):
                for i in range(0, len(view), 65536):
                    writer.sendall(view[i:i + 65536])

        total, got, view = len(data) * copies, 0, memoryview(self.scratch)
        start = time.perf_counter()
        thread = threading.Thread(target=write)
        thread.start()
        while got < total:
            got += reader.recv_into(view, len(view))
        elapsed = time.perf_counter() - start
        thread.join()
        writer.close()
        reader.close()
        return elapsed

    def rate(self, data):
        """Bytes per second over at least min_seconds of transfer."""
        while True:
            elapsed = self._seconds(data, self.copies)
            if elapsed >= self.min_seconds:
                return len(data) * self.copies / elapsed
            self.copies = max(self.copies + 1,
                              int(self.copies * self.min_seconds * 1.2 / max(elapsed, 1e-4)))


# --- Counting the door's syscalls over a page --------------------------------

COUNTED_CALLS = ("sched_yield", "futex")
PERF_EVENTS = ",".join("syscalls:sys_enter_%s" % name for name in COUNTED_CALLS)


def quiet_run(command, timeout=30):
    """True when the command runs and ends with 0 within the time."""
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def counter_source(wanted):
    """Which tool can count the door's syscalls here: "perf", "strace" or
    None. Only detects; installs nothing."""
    perf_works = (shutil.which("perf") is not None
                  and quiet_run(["perf", "stat", "-e", "instructions", "true"])
                  and quiet_run(["perf", "stat", "-e", PERF_EVENTS, "true"]))
    strace_works = shutil.which("strace") is not None
    if wanted == "perf":
        return "perf" if perf_works else None
    if wanted == "strace":
        return "strace" if strace_works else None
    if wanted == "none":
        return None
    return "perf" if perf_works else "strace" if strace_works else None


class PerfCounter:
    """perf stat on the syscall tracepoints of every thread of the process,
    counting only between start() and stop() (its control FIFO), thread by
    thread; threads born meanwhile count with the one that made them."""

    name = "perf stat -e syscalls:sys_enter_{sched_yield,futex} --per-thread -p PID"

    def __init__(self, pid, folder):
        self.pid = pid
        self.output = folder / "perf.out"
        control, ack = folder / "perf.control", folder / "perf.ack"
        os.mkfifo(control)
        os.mkfifo(ack)
        self.process = subprocess.Popen(
            ["perf", "stat", "-x", ",", "--per-thread", "-D", "-1",
             "--control", "fifo:%s,%s" % (control, ack), "-e", PERF_EVENTS,
             "-p", str(pid), "-o", str(self.output)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Opening the FIFOs waits for perf to open its ends: bounded by a
        # watchdog that ends perf if it never does.
        watchdog = threading.Timer(15, self.process.kill)
        watchdog.start()
        try:
            self.control = open(control, "w")
            self.ack = open(ack, "rb", buffering=0)
        finally:
            watchdog.cancel()

    def _command(self, word):
        self.control.write(word + "\n")
        self.control.flush()
        got = b""
        deadline = time.monotonic() + 15
        while b"ack" not in got:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("perf did not acknowledge %r" % word)
            chunk = self.ack.read(16)
            if not chunk:
                raise AssertionError("perf closed its control FIFO")
            got += chunk

    def start(self):
        self._command("enable")

    def stop(self):
        """{thread: {call: count}}."""
        self._command("disable")
        self.process.send_signal(signal.SIGINT)
        self.process.wait(15)
        self.control.close()
        self.ack.close()
        counts = {}
        for line in self.output.read_text().splitlines():
            fields = line.split(",")
            if line.startswith("#") or len(fields) < 4:
                continue
            thread, value, event = fields[0], fields[1], fields[3]
            call = event.rsplit("sys_enter_", 1)[-1]
            if call in COUNTED_CALLS and value.strip().isdigit():
                counts.setdefault(thread, {})[call] = int(value)
        return counts

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class StraceCounter:
    """strace -f -c on the process: every thread, totals only. It traces
    from attaching, a moment before start(), until stop()."""

    name = "strace -f -c -p PID"

    def __init__(self, pid, folder):
        self.output = folder / "strace.out"
        self.errors = folder / "strace.err"
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(
                ["strace", "-f", "-c", "-o", str(self.output), "-p", str(pid)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        # "Process N attached with M threads": -f takes every thread at once.
        e2e.wait_until(lambda: self.process.poll() is not None or
                       "attached" in self.errors.read_text("utf-8", "replace"),
                       what="strace to attach")
        if self.process.poll() is not None:
            raise AssertionError("strace could not attach: %s" % self.errors.read_text())

    def start(self):
        pass

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(15)
        counts = {}
        for line in self.output.read_text().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in COUNTED_CALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
        return {"all threads": counts}

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# --- (a) the section paged --------------------------------------------------

class TelnetPager:
    """A raw-socket caller of the test BBS, in the steps the figures of (a)
    are made of: to the menu, the section up to its first -More-, the rest
    in continuous mode, back to the menu, quit. A caller of another kind
    (the web door's, over a WebSocket) can stand beside it with the same
    steps, and every measurement below takes either."""

    def __init__(self, port):
        self.caller = e2e_callers.Caller(port)

    def to_menu(self):
        e2e_callers.caller_to_menu(self.caller)

    def to_more(self):
        """From the menu: the section up to its first -More-."""
        mark = len(self.caller.data)
        self.caller.send(b"dog\r")
        self.caller.recv_until(lambda d: b"-More-" in d[mark:][-400:])

    def page_rest(self, area, timeout):
        """From the -More-: continuous mode to the section's end, its bytes
        read into area. (bytes, seconds); leaves the door at the pause."""
        self.caller.sock.settimeout(timeout)
        start = time.perf_counter()
        self.caller.send(b"c")
        count = receive_until(self.caller.sock, b"pause", area)
        return count, time.perf_counter() - start

    def back_to_menu(self):
        """From the pause at the section's end back to the empty word prompt."""
        mark = len(self.caller.data)
        self.caller.send(b" ")
        e2e_callers.caller_waits_at(self.caller, e2e.MENU_PROMPT + " ", mark)

    def quit(self):
        self.caller.send(b"q\r")
        self.caller.recv_until_closed()

    def close(self):
        self.caller.close()


def measured_page(pager, pid, area, counter=None, timeout=120):
    """One page of the section from the menu and back: (bytes, seconds, the
    door's CPU s, the counter's counts or None). The CPU is every thread's
    run time from schedstat, read with the door's threads asleep before the
    page and again once they are asleep after it."""
    pager.to_more()
    before = idle_run_nanoseconds(pid)
    if counter is not None:
        counter.start()
    count, seconds = pager.page_rest(area, timeout)
    after = idle_run_nanoseconds(pid)
    calls = counter.stop() if counter is not None else None
    pager.back_to_menu()
    return count, seconds, (after - before) / 1e9, calls


def sysop_door_pid(bbs):
    """The door of a SysopBbs: the pane runs sh, which runs the BBS, which
    runs the door."""
    pane = int(bbs._tmux("display-message", "-p", "-t", bbs.target, "#{pane_pid}").strip())
    return door_pid(door_pid(pane))


def measure_section_shown(args, door, area, first):
    """The same pages with the sysop's console drawn in tmux (the local
    screen kept and shown): ([(bytes, seconds, CPU s)], whether every page's
    bytes were those of the first headless page)."""
    runs, same = [], True
    with e2e_bbs.SysopBbs(args.build_dir, door, args=["--charset", "cp437"]) as bbs:
        pager = TelnetPager(bbs.port)
        try:
            pager.to_menu()
            pid = sysop_door_pid(bbs)
            for _ in range(args.runs):
                count, seconds, cpu, _ = measured_page(pager, pid, area)
                same = same and bytes(area[:count]) == first
                runs.append((count, seconds, cpu))
            pager.quit()
        finally:
            pager.close()
    return runs, same


def measure_section(args, source):
    """{"pages": {charset: [(bytes, seconds, CPU s)]}, "raw": [bytes per s],
    "counted": (bytes, seconds, {thread: {call: count}}) or None,
    "shown": [(bytes, seconds, CPU s)], "shown same": bool,
    "rss": {charset: peak kB}}. The doors of the character sets wait
    connected at once and page in turn (the first of a round turning
    round), each round followed by the raw reference, so that every figure
    and its reference see the same minutes of the machine."""
    folder = Path(tempfile.mkdtemp(prefix="slangor-bench-"))
    counter = None
    charsets = ["cp437"] + (["utf8"] if args.charset == "utf8" else [])
    try:
        door = folder / "slangor"
        shutil.copy2(args.build_dir / "slangor", door)
        (folder / "sl-scr.1").write_bytes(
            long_screen_file(args.build_dir / "sl-scr.1", args.lines))
        area = bytearray(200 * args.lines + (8 << 20))
        pages = {charset: [] for charset in charsets}
        raw, counted, first, rss = [], None, {}, {}
        reference = RawLoopback()
        with contextlib.ExitStack() as stack:
            pagers, pids = {}, {}
            for charset in charsets:
                bbs = stack.enter_context(
                    e2e_bbs.Bbs(args.build_dir, door, once=True, args=["--charset", charset]))
                pagers[charset] = TelnetPager(bbs.port)
                stack.callback(pagers[charset].close)
                pagers[charset].to_menu()
                pids[charset] = door_pid(bbs.process.pid)
            for turn in range(args.runs):
                # Which door pages first turns round each round: the second
                # page of a round reads up to a third dearer than the first,
                # whichever door it is.
                for charset in charsets[turn % len(charsets):] + charsets[:turn % len(charsets)]:
                    count, seconds, cpu, _ = measured_page(pagers[charset], pids[charset], area)
                    first.setdefault(charset, bytes(area[:count]))
                    pages[charset].append((count, seconds, cpu))
                raw.append(reference.rate(first["cp437"]))
            if source is not None:
                counter = (PerfCounter if source == "perf" else StraceCounter)(pids["cp437"],
                                                                               folder)
                count, seconds, _, calls = measured_page(pagers["cp437"], pids["cp437"], area,
                                                         counter, 600)
                counted = (count, seconds, calls)
            for charset in charsets:
                rss[charset] = peak_rss_kb(pids[charset])
                pagers[charset].quit()
        shown, same = measure_section_shown(args, door, area, first["cp437"])
        return {"pages": pages, "raw": raw, "counted": counted, "shown": shown,
                "shown same": same, "rss": rss, "raw copies": reference.copies,
                "sizes": {charset: len(first[charset]) for charset in charsets}}
    finally:
        if counter is not None:
            counter.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- (b) the door at the menu -----------------------------------------------

class PtyDoor:
    """The door started straight on a serial line: a DOOR32.SYS of comm
    type 1 with the handle -1, its standard input and output the slave side
    of a pty whose master side is the caller, headless. The caller's steps
    are TelnetPager's that (b) takes."""

    def __init__(self, build_dir):
        self.folder = Path(tempfile.mkdtemp(prefix="slangor-bench-pty-"))
        (self.folder / "DOOR32.SYS").write_text(e2e.door32_sys(1, -1), newline="")
        self.caller = e2e_callers.pty_caller()
        line = os.open(self.caller.device, os.O_RDWR | os.O_NOCTTY)
        try:
            with open(self.folder / "stderr.txt", "wb") as err:
                self.process = subprocess.Popen(
                    [str(e2e.program(build_dir, "slangor")), "DOOR32.SYS"], cwd=self.folder,
                    stdin=line, stdout=line, stderr=err, start_new_session=True)
        finally:
            os.close(line)
        self.pid = self.process.pid

    def to_menu(self):
        e2e_callers.caller_to_menu(self.caller)

    def quit(self):
        self.caller.send(b"q\r")
        self.process.wait(30)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.caller.hang_up()
        shutil.rmtree(self.folder, ignore_errors=True)


def measure_idle(args):
    """[(name, (CPU s per s, wake-ups, wall s), threads)]: a door waiting at
    the menu with no local console, one with the sysop's console drawn in
    tmux (both telnet callers of the test BBS) and one whose caller is on a
    pty on its standard input and output, all over the same seconds."""
    with e2e_bbs.Bbs(args.build_dir, args.build_dir / "slangor", once=True) as bbs, \
            e2e_bbs.SysopBbs(args.build_dir) as sysop:
        pagers = [TelnetPager(bbs.port), TelnetPager(sysop.port)]
        try:
            pagers.append(PtyDoor(args.build_dir))
            for pager in pagers:
                pager.to_menu()
            doors = [("no local console", door_pid(bbs.process.pid)),
                     ("sysop's console in tmux", sysop_door_pid(sysop)),
                     ("serial: a pty, handle -1", pagers[2].pid)]
            for _, pid in doors:
                idle_run_nanoseconds(pid)
            samples = {}

            def sample(name, pid):
                samples[name] = idle_cpu(pid, args.idle_seconds)

            threads = [threading.Thread(target=sample, args=door) for door in doors]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            results = [(name, samples[name], thread_count(pid)) for name, pid in doors]
            for pager in pagers:
                pager.quit()
        finally:
            for pager in pagers:
                pager.close()
    return results


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


# --- Small reference programs built with cc ---------------------------------

ECHO_SERVER_C = r"""
/* One connection on a loopback port, each byte sent back uppercased; one
   thread, blocking I/O. Prints its port, then serves until the caller hangs
   up (or ten minutes pass). */
#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  socklen_t size = sizeof address;
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || bind(server, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(server, 1) != 0 || getsockname(server, (struct sockaddr*)&address, &size) != 0)
    return 1;
  printf("%d\n", ntohs(address.sin_port));
  fflush(stdout);
  alarm(600);
  int peer = accept(server, 0, 0);
  if (peer < 0) return 1;
  close(server);
  int on = 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  unsigned char buffer[256];
  ssize_t got;
  while ((got = read(peer, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; i++) buffer[i] = (unsigned char)toupper(buffer[i]);
    if (write(peer, buffer, (size_t)got) != got) return 1;
  }
  return 0;
}
"""

# The same server waiting as the door has to: a door waits on several
# things at once (the caller, the end-request pipe, the local keyboard) with
# a timeout for its next due check, so it polls them and then receives
# without waiting; a blocking read on the one socket is a floor no such wait
# reaches.
ECHO_POLL_SERVER_C = ECHO_SERVER_C.replace(
    "#include <unistd.h>", "#include <fcntl.h>\n#include <poll.h>\n#include <unistd.h>").replace(
    "one\n   thread, blocking I/O.", "one\n   thread, waiting in poll as the door does.").replace(
    "  while ((got = read(peer, buffer, sizeof buffer)) > 0) {",
    """  int wake[2];
  if (pipe(wake) != 0) return 1;
  fcntl(peer, F_SETFL, O_NONBLOCK);
  for (;;) {
    struct pollfd sources[2] = {{wake[0], POLLIN, 0}, {peer, POLLIN, 0}};
    if (poll(sources, 2, 1000) < 0) return 1;
    got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) continue;
    if (got == 0) break;""")
assert ECHO_POLL_SERVER_C != ECHO_SERVER_C

ECHO_SERVER_PY = r"""
import signal, socket, sys
signal.alarm(600)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
peer, _ = server.accept()
server.close()
peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
while True:
    data = peer.recv(256)
    if not data:
        break
    peer.sendall(data.upper())
"""

FIRST_BYTE_C = r"""
/* Started as the door is: reads the descriptor off line 2 of the DOOR32.SYS
   it is given, writes one byte (IAC, as the door's first) to it and ends. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char line[256];
  FILE* drop = argc > 1 ? fopen(argv[1], "r") : 0;
  if (!drop || !fgets(line, sizeof line, drop) || !fgets(line, sizeof line, drop)) return 1;
  fclose(drop);
  unsigned char iac = 0xff;
  return write(atoi(line), &iac, 1) == 1 ? 0 : 1;
}
"""


def c_compiler():
    for name in ("cc", "gcc", "clang"):
        if shutil.which(name):
            return name
    return None


def build_c(folder, name, source):
    """The program built from source in folder, or None without a compiler
    (or when it does not build)."""
    compiler = c_compiler()
    if compiler is None:
        return None
    (folder / (name + ".c")).write_text(source)
    result = subprocess.run([compiler, "-O2", "-o", str(folder / name), str(folder / (name + ".c"))],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if result.returncode != 0:
        sys.stderr.write("building %s failed:\n%s" % (name, result.stderr.decode(errors="replace")))
        return None
    return folder / name


# --- (c) key to echo ---------------------------------------------------------

KEYS = ((b"k", "letter"), (b"\b", "BS"))
DOOR_ECHO = {b"k": b"K", b"\b": b"\b \b"}
SERVER_ECHO = {b"k": b"K", b"\b": b"\b"}


def key_time(caller, key, echo, quick_ack):
    """Seconds from sending key to the whole of its echo. With quick_ack the
    caller acknowledges every segment at once instead of delaying its ACKs
    as TCP normally does."""
    def ack_now(sock):
        if quick_ack:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)

    mark = len(caller.data)
    start = time.perf_counter()
    ack_now(caller.sock)
    caller.send(key)
    while caller.data[mark:] != echo:
        seen = len(caller.data)
        caller.recv_until(lambda d: len(d) > seen)
        ack_now(caller.sock)
    return time.perf_counter() - start


def key_times(caller, keys, quick_ack, echo_of):
    """Letter, then BS, in turn; each key is sent once the previous echo is
    complete. echo_of maps a key to the bytes that echo it."""
    times = {"letter": [], "BS": []}
    for i in range(keys):
        key, kind = KEYS[i % 2]
        times[kind].append(key_time(caller, key, echo_of[key], quick_ack))
    return times


class EchoServer:
    """A reference echo server (the program built with cc, or the Python
    one when program is None) with one caller connected."""

    def __init__(self, program):
        command = [str(program)] if program else [sys.executable, "-c", ECHO_SERVER_PY]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.caller = None
        try:
            port = int(self.process.stdout.readline())
            self.caller = e2e_callers.Caller(port)
            self.caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except BaseException:
            self.close()
            raise

    def close(self):
        try:
            if self.caller is not None:
                self.caller.sock.shutdown(socket.SHUT_WR)
                self.caller.recv_until_closed()
                self.process.wait(15)
        finally:
            if self.caller is not None:
                self.caller.close()
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()


def measure_echo(args, servers, quick_ack=False):
    """The door at the word prompt, which echoes a letter uppercased and BS
    as BS, space, BS, and each reference server in servers (name ->
    program), all connected at once and keyed in turn: every key goes to
    each of them before the next key, in an order that turns round by one
    each key, so that each figure and its references see the machine at
    the same moments. {name: {"letter": [s], "BS": [s]}}, the door's under
    "door"."""
    with e2e_bbs.Bbs(args.build_dir, args.build_dir / "slangor", once=True) as bbs:
        with e2e_callers.Caller(bbs.port) as door:
            door.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            e2e_callers.caller_to_menu(door)
            opened = []
            try:
                for name, program in servers.items():
                    opened.append((name, EchoServer(program)))
                targets = [("door", door, DOOR_ECHO)] + [
                    (name, server.caller, SERVER_ECHO) for name, server in opened]
                times = {name: {"letter": [], "BS": []} for name, _, _ in targets}
                for i in range(args.keys):
                    key, kind = KEYS[i % 2]
                    turn = i % len(targets)
                    for name, caller, echo in targets[turn:] + targets[:turn]:
                        times[name][kind].append(key_time(caller, key, echo[key], quick_ack))
            finally:
                for _, server in opened:
                    server.close()
            door.send(b"q\r")
            door.recv_until_closed()
    return times


# --- (d) process start to the caller's first byte ---------------------------

def first_byte_ms(folder, program, stop):
    """One start of program with a DOOR32.SYS (comm type 2) naming a
    connected loopback socket it inherits: milliseconds from just before
    the start to the first byte its caller receives. stop ends the program
    afterwards."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    caller = socket.create_connection(server.getsockname(), timeout=15)
    door_side, _ = server.accept()
    server.close()
    process = None
    try:
        handle = door_side.fileno()
        drop = folder / "door32.sys"
        drop.write_text("\r\n".join(["2", str(handle), "38400", "Bench BBS", "1",
                                     "Bench Caller", "Bench", "20", "45", "1", "1"]) + "\r\n")
        with open(folder / "console.out", "wb") as console:
            start = time.perf_counter()
            process = subprocess.Popen([str(program), str(drop)], pass_fds=(handle,),
                                       stdin=subprocess.DEVNULL, stdout=console,
                                       stderr=console, cwd="/")
            first = caller.recv(1)
            elapsed = time.perf_counter() - start
        if not first:
            raise AssertionError("%s hung up before its first byte" % program.name)
        door_side.close()
        if stop:
            process.send_signal(signal.SIGTERM)
        process.wait(15)
        return elapsed * 1e3
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        door_side.close()
        caller.close()


def measure_start(args, folder, reference):
    """({"door": [ms], "reference": [ms] or None}); the door is a copy with
    the screen file beside it, ended with SIGTERM once its first byte is
    in, as a BBS that stops it does."""
    door_folder = folder / "door"
    door_folder.mkdir()
    door = door_folder / "slangor"
    shutil.copy2(args.build_dir / "slangor", door)
    shutil.copy2(args.build_dir / "sl-scr.1", door_folder / "sl-scr.1")
    results = {"door": [], "reference": [] if reference else None}
    for _ in range(args.starts):
        # Each in turn, so both see the machine at much the same moment.
        results["door"].append(first_byte_ms(folder, door, stop=True))
        if reference:
            results["reference"].append(first_byte_ms(folder, reference, stop=False))
    return results


# --- (e) many callers at once ------------------------------------------------

def proportional_kb(pid):
    """The process's proportional set size (its private pages and its share
    of the pages it shares), kB, from smaps_rollup; None once it is gone."""
    try:
        for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


def parent_pid(pid):
    """The parent of a process, or 0 once it is gone."""
    try:
        return int(Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def nodes_visit(bbs, index, words, at_menu, step):
    """One caller who speaks telnet, as the load test's: login, disclaimer,
    then waits at the menu until every caller is there (the memory is
    sampled then), one word and its pause, quit and the farewell. Returns
    what went wrong, or None."""
    word = words[index % len(words)]
    try:
        with e2e_callers.Caller(bbs.port, timeout=step) as caller:
            e2e_bbs.answer_login(caller, step)
            e2e_callers.caller_to_menu(caller, timeout=step)
            at_menu.wait(step)
            at_menu.wait(step)  # the second: once the sample is taken
            mark = len(caller.data)
            caller.send(word.lower() + "\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark, step)
            mark = len(caller.data)
            caller.send(b" ")
            e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark, step)
            caller.send(b"q\r")
            data = caller.recv_until_closed(step)
            if not e2e_callers.to_text(data).endswith(e2e.FAREWELL + "\r\n"):
                return "caller %d: no farewell at the end: %r" % (index, data[-200:])
    except Exception as failure:  # counted with the others
        return "caller %d (%s): %s" % (index, word, failure)
    return None


def measure_nodes(args):
    """({"failures": [text], "pss": [(kB of a door, kB of its node)],
    "doors": count at the sample, "exits": doors that ended with code 0,
    "seconds": wall time});
    args.nodes callers at once through the BBS's --nodes, as the load test
    runs them."""
    step = 120.0
    sections = e2e.screen_sections(e2e.screen_file(args.build_dir))
    words = [w for w, lines in sections.items()
             if len(lines) < 20 and w not in ("DISCLAIMER", "INTRO", "OUTRO")]
    at_menu = threading.Barrier(args.nodes + 1)
    results = [None] * args.nodes
    start = time.monotonic()
    with e2e_bbs.Bbs(args.build_dir, args.build_dir / "slangor", args=["--nodes", str(args.nodes)],
                     negotiate=True) as bbs:
        def run(index):
            results[index] = nodes_visit(bbs, index, words, at_menu, step)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(args.nodes)]
        for thread in threads:
            thread.start()
        pss, doors = [], 0
        try:
            at_menu.wait(4 * step)
            pids = e2e_processes.door_pids(bbs.node_dir)
            doors = len(pids)
            for pid in pids:
                # The node process the BBS forked for the caller runs the
                # door: each caller costs both.
                door_kb, node_kb = proportional_kb(pid), proportional_kb(parent_pid(pid))
                if door_kb is not None and node_kb is not None:
                    pss.append((door_kb, node_kb))
            at_menu.wait(step)
        except threading.BrokenBarrierError:
            pass
        for thread in threads:
            thread.join(4 * step)
        failures = [r for r in results if r] + ["a caller still running"
                                                for t in threads if t.is_alive()]
        try:
            e2e.wait_until(lambda: bbs.log().count("disconnected") >= args.nodes, step,
                           "every caller to be disconnected")
        except AssertionError as failure:
            failures.append(str(failure))
        exits = bbs.log().count("door exited with code 0")
    return {"failures": failures, "pss": pss, "doors": doors, "exits": exits,
            "seconds": time.monotonic() - start}


# --- The report ---------------------------------------------------------------

def spread(values, unit_format="%.1f"):
    """min / median / max."""
    return " / ".join(unit_format % v for v in (min(values), statistics.median(values),
                                                 max(values)))


def print_echo(label, times):
    every = times["letter"] + times["BS"]
    print(label % len(every))
    for name, values in (("letters", times["letter"]), ("BS", times["BS"]),
                         ("all", every)):
        print("    %-8s median %7.3f ms   99th percentile %7.3f ms   max %7.3f ms"
              % (name, statistics.median(values) * 1e3, percentile(values, 0.99) * 1e3,
                 max(values) * 1e3))


def print_echo_ratios(times):
    def every(name):
        return times[name]["letter"] + times[name]["BS"]

    door = every("door")
    for name, label in (("blocking", "the blocking server"), ("poll", "the poll server")):
        if name not in times:
            continue
        other = every(name)
        print("    door / %-20s median %.2f x   99th percentile %.2f x"
              % (label, statistics.median(door) / statistics.median(other),
                 percentile(door, 0.99) / percentile(other, 0.99)))


def print_section(args):
    source = counter_source(args.counter)
    section = measure_section(args, source)
    cp437, raw = section["pages"]["cp437"], section["raw"]
    count = statistics.median(r[0] for r in cp437)

    def rates(runs):
        return [r[0] / r[1] / 1e6 for r in runs]

    def cpu_per_mb(runs):
        return [r[2] * 1e3 / (r[0] / 1e6) for r in runs]

    raw_rates = [rate / 1e6 for rate in raw]
    print("(a) a %d-line section paged in continuous mode, %.2f MB to the caller, %d pages "
          "each, the doors connected at once and paging in turn"
          % (args.lines, count / 1e6, len(cp437)))
    print("    MB/s min / median / max:")
    print("      through the door, cp437    %s" % spread(rates(cp437)))
    print("      raw loopback writes        %s (the same bytes, %d copies a page, at least "
          "%.0f ms, after each round of the doors' pages)"
          % (spread(raw_rates), section["raw copies"], RAW_MIN_SECONDS * 1e3))
    print("      door / raw, cp437          %s (each page over the raw write after it)"
          % spread([d / r for d, r in zip(rates(cp437), raw_rates)], "%.3f"))
    print("    the door's CPU per MB paged, all threads (schedstat, read with every thread "
          "asleep before and after the page), min / median / max:")
    print("      cp437                      %s ms per MB" % spread(cpu_per_mb(cp437), "%.3f"))
    print("      as a share of the page's wall time: %s%% of one CPU"
          % spread([r[2] / r[1] * 100 for r in cp437], "%.0f"))
    if "utf8" in section["pages"]:
        utf8 = section["pages"]["utf8"]
        print("    the same pages with the door in UTF-8 (SLANGOR_CHARSET=utf8, the BBS's "
              "--charset utf8), %.2f MB to the caller:" % (section["sizes"]["utf8"] / 1e6))
        print("      through the door, UTF-8    %s MB/s" % spread(rates(utf8)))
        print("      door / raw, UTF-8          %s"
              % spread([d / r for d, r in zip(rates(utf8), raw_rates)], "%.3f"))
        print("      CPU, UTF-8                 %s ms per MB" % spread(cpu_per_mb(utf8), "%.3f"))
        print("      CPU UTF-8 / cp437          %s (each UTF-8 page over the cp437 page "
              "of its round)" % spread([u / c for u, c in zip(cpu_per_mb(utf8), cpu_per_mb(cp437))],
                                    "%.2f"))
    shown = section["shown"]
    print("    the same pages with the sysop's console drawn in tmux (cp437), min / median / max:")
    print("      through the door           %s MB/s" % spread(rates(shown)))
    print("      CPU                        %s ms per MB" % spread(cpu_per_mb(shown), "%.3f"))
    print("      bytes to the caller        %s" % ("the same as the first page without a console"
                                                 if section["shown same"] else
                                                 "DIFFERENT from the first page without a console"))
    counted = section["counted"]
    if counted is None:
        print("    sched_yield and futex calls per MB: %s"
              % ("not counted (--counter none)" if args.counter == "none" else
                 "not measurable here (no working perf syscall tracepoints%s)"
                 % ("" if args.counter == "perf" else ", no strace")))
    else:
        page_bytes, page_seconds, calls = counted
        mb = page_bytes / 1e6
        total = {call: sum(c.get(call, 0) for c in calls.values()) for call in COUNTED_CALLS}
        print("    sched_yield and futex calls per MB, all threads, over one more page "
              "(%.1f MB/s while counted)" % (mb / page_seconds))
        print("      counted by %s%s" % (
            PerfCounter.name if source == "perf" else StraceCounter.name,
            "" if source == "perf" else " (it stops the door at every call, so the page "
            "runs slower and its counts need not match an untraced page's)"))
        print("      all threads           sched_yield %10.1f per MB   futex %10.1f per MB"
              "   (%d and %d in %.2f MB)"
              % (total["sched_yield"] / mb, total["futex"] / mb, total["sched_yield"],
                 total["futex"], mb))
        if len(calls) > 1:
            for thread, counts in sorted(calls.items()):
                print("      %-21s sched_yield %10.1f per MB   futex %10.1f per MB"
                      % (thread, counts.get("sched_yield", 0) / mb, counts.get("futex", 0) / mb))
    print("    the door's peak resident memory %s"
          % ", ".join("%.2f MB (%s)" % (kb / 1024, charset)
                      for charset, kb in section["rss"].items()))


def print_idle(args):
    print("(b) the door waiting at the menu with a caller connected, all three doors over the "
          "same %.0f s" % args.idle_seconds)
    for name, (share, wakeups, wall), threads in measure_idle(args):
        print("    %-26s %7.4f%% of one CPU (schedstat), %d wake-ups (%.2f a minute, %.4f a "
              "second; context switches of every thread), %d threads"
              % (name, share * 100, wakeups, wakeups * 60 / wall, wakeups / wall, threads))


def print_echo_and_start(args):
    folder = Path(tempfile.mkdtemp(prefix="slangor-bench-ref-"))
    try:
        echo_server = build_c(folder, "echo_server", ECHO_SERVER_C)
        echo_poll_server = build_c(folder, "echo_poll_server", ECHO_POLL_SERVER_C)
        first_byte = build_c(folder, "first_byte", FIRST_BYTE_C)
        if "c" in args.parts:
            servers = {"blocking": echo_server}
            if echo_poll_server:
                servers["poll"] = echo_poll_server
            for quick_ack in (False, True):
                acks = ("acking every segment at once" if quick_ack
                        else "with ordinary delayed ACKs")
                times = measure_echo(args, servers, quick_ack)
                print("(c) key to echo, caller %s; the door and its references connected at "
                      "once and keyed in turn, key by key" % acks)
                print_echo("    the door at the word prompt, %d keys", times["door"])
                print_echo("    reference: a one-thread blocking echo server (%s), %%d keys"
                           % ("C, built with cc" if echo_server else "Python, no C compiler here"),
                           times["blocking"])
                if "poll" in times:
                    print_echo("    reference: the same server waiting in poll on the socket and a "
                               "pipe (with a timeout, 1 s), as the door waits, %d keys", times["poll"])
                print_echo_ratios(times)

        if "d" in args.parts:
            starts = measure_start(args, folder, first_byte)
            print("(d) process start to the caller's first byte, %d starts, started straight "
                  "with a DOOR32.SYS naming an inherited socket" % len(starts["door"]))
            print("    the door              median %7.3f ms   min %7.3f ms   max %7.3f ms"
                  % (statistics.median(starts["door"]), min(starts["door"]), max(starts["door"])))
            if starts["reference"]:
                ref = starts["reference"]
                print("    one-byte C program    median %7.3f ms   min %7.3f ms   max %7.3f ms"
                      % (statistics.median(ref), min(ref), max(ref)))
                print("    door - reference      median %7.3f ms"
                      % (statistics.median(starts["door"]) - statistics.median(ref)))
            else:
                print("    one-byte C program    not measurable here (no C compiler)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="how long (b) counts the doors at the menu (default 60)")
    parser.add_argument("--charset", choices=("cp437", "utf8"), default="cp437",
                        help="utf8: (a) pages the section with the door in UTF-8 too, beside "
                        "cp437, and prints the ratio of their CPU per MB")
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5,
                        help="pages of the section, and raw loopback writes of its bytes")
    parser.add_argument("--starts", type=int, default=9,
                        help="starts of the door, and of the reference program, for (d)")
    parser.add_argument("--nodes", type=int, default=0,
                        help="(e) that many callers at once through the BBS's --nodes, "
                        "instead of (a) to (d)")
    parser.add_argument("--parts", default="abcd",
                        help="which of (a) to (d) to measure, as letters (default abcd)")
    parser.add_argument("--counter", choices=("auto", "perf", "strace", "none"), default="auto",
                        help="what counts the door's syscalls over a page (auto: perf, "
                        "else strace)")
    parser.add_argument("--web", action="store_true",
                        help="(w) the web door beside a telnet caller instead (web_bench.py)")
    args = parser.parse_args()
    args.build_dir = args.build_dir.resolve()
    for name, value, top in (("--runs", args.runs, 1000), ("--starts", args.starts, 1000),
                             ("--keys", args.keys, 1000000), ("--lines", args.lines, 5000000)):
        if not 1 <= value <= top:
            parser.error("%s must be from 1 to %d" % (name, top))

    if not args.parts or set(args.parts) - set("abcd"):
        parser.error("--parts takes letters of abcd")
    if not 0 <= args.nodes <= 1000:
        parser.error("--nodes must be from 0 to 1000")

    load_before = os.getloadavg()
    if args.web:
        import web_bench
        web_bench.print_web(sys.modules[__name__], args)
        print_machine(load_before)
        return
    if args.nodes:
        print_nodes(args, measure_nodes(args))
        print_machine(load_before)
        return
    if "a" in args.parts:
        print_section(args)
    if "b" in args.parts:
        print_idle(args)
    if "c" in args.parts or "d" in args.parts:
        print_echo_and_start(args)
    print_machine(load_before)


def print_nodes(args, nodes):
    print("(e) %d callers at once through the test BBS's --nodes %d, each a whole visit "
          "(login, disclaimer, menu, a word, its pause, quit), %.1f s"
          % (args.nodes, args.nodes, nodes["seconds"]))
    print("    failures               %d%s" % (len(nodes["failures"]), "".join(
        "\n      " + f for f in nodes["failures"][:5])))
    print("    doors ended with code 0 %d of %d" % (nodes["exits"], args.nodes))
    pss = nodes["pss"]
    if pss:
        print("    proportional memory (Pss, smaps_rollup), %d doors at the menu at once, each "
              "run by a node process of its own (a forked BBS):" % nodes["doors"])
        print("      per door, min / median / max            %s MB"
              % spread([door / 1024 for door, _ in pss], "%.3f"))
        print("      per node, min / median / max            %s MB"
              % spread([node / 1024 for _, node in pss], "%.3f"))
        print("      per caller (door + node), min / median / max  %s MB"
              % spread([(door + node) / 1024 for door, node in pss], "%.3f"))
        print("      all callers together                     %.1f MB"
              % (sum(door + node for door, node in pss) / 1024))
    else:
        print("    proportional memory    not sampled (the callers never all reached the menu)")


def print_machine(load_before):
    print("the machine: %d CPUs; load average %.2f at the start, %.2f at the end "
          "(other work shows in every figure, the references' too)"
          % (os.cpu_count(), load_before[0], os.getloadavg()[0]))


if __name__ == "__main__":
    main()
