#!/usr/bin/env python3
"""The door under a telnet caller, driven through the test BBS:

  (a) a section of 20 000 lines (some 2.8 MB with its colour sequences) paged
      in continuous mode, end to end to a raw-socket caller, beside the very
      same bytes written straight to a loopback socket in the same run; and
      the door's peak resident memory after it;
  (b) the door's CPU use and its wake-ups while it waits at the menu with a
      caller connected, with no local console (the BBS's output to files) and
      with the sysop's console drawn in tmux;
  (c) the time from a caller's key to its echo at the word prompt, letters
      and BS in turn, median and 99th percentile.

    bench_door.py --build-dir BUILD [--idle-seconds 10] [--keys 1000] [--lines 20000]

Figures only; nothing here passes or fails on them.
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import e2e_util as e2e  # noqa: E402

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


def idle_cpu(pid, seconds):
    """(user+sys CPU s per wall s from stat, the same from schedstat,
    wake-ups per second)."""
    start_cpu, start_ns, start_cs = e2e.cpu_seconds(pid), run_nanoseconds(pid), context_switches(pid)
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    return ((e2e.cpu_seconds(pid) - start_cpu) / wall,
            (run_nanoseconds(pid) - start_ns) / 1e9 / wall,
            (context_switches(pid) - start_cs) / wall)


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


def raw_loopback_seconds(data):
    """The same bytes through a loopback TCP connection, written in 64 KiB
    blocks by one thread and read by another; the reference for (a)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    writer = socket.create_connection(server.getsockname())
    reader, _ = server.accept()
    server.close()
    area = bytearray(len(data) + (1 << 20))

    def write():
        view = memoryview(data)
        for i in range(0, len(view), 65536):
            writer.sendall(view[i:i + 65536])

    start = time.perf_counter()
    thread = threading.Thread(target=write)
    thread.start()
    got, view = 0, memoryview(area)
    while got < len(data):
        got += reader.recv_into(view[got:], 1 << 20)
    elapsed = time.perf_counter() - start
    thread.join()
    writer.close()
    reader.close()
    return elapsed


def measure_section(args):
    """(bytes, door seconds, raw seconds, peak RSS kB)."""
    folder = Path(tempfile.mkdtemp(prefix="slangor-bench-"))
    try:
        door = folder / "slangor"
        shutil.copy2(args.build_dir / "slangor", door)
        (folder / "sl-scr.1").write_bytes(
            long_screen_file(args.build_dir / "sl-scr.1", args.lines))
        with e2e.Bbs(args.build_dir, door, once=True) as bbs:
            with e2e.Caller(bbs.port) as caller:
                e2e.caller_to_menu(caller)
                pid = door_pid(bbs.process.pid)
                caller.send(b"dog\r")
                caller.recv_until(lambda d: b"-More-" in d[-400:])
                area = bytearray(200 * args.lines + (8 << 20))
                caller.sock.settimeout(120)
                start = time.perf_counter()
                caller.send(b"c")
                count = receive_until(caller.sock, b"pause", area)
                door_seconds = time.perf_counter() - start
                rss = peak_rss_kb(pid)
                caller.send(b" q\r")
                caller.recv_until_closed()
        raw_seconds = min(raw_loopback_seconds(bytes(area[:count])) for _ in range(3))
        return count, door_seconds, raw_seconds, rss
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def measure_idle(args):
    results = []
    with e2e.Bbs(args.build_dir, args.build_dir / "slangor", once=True) as bbs:
        with e2e.Caller(bbs.port) as caller:
            e2e.caller_to_menu(caller)
            pid = door_pid(bbs.process.pid)
            results.append(("no local console", idle_cpu(pid, args.idle_seconds),
                            thread_count(pid)))
            caller.send(b"q\r")
            caller.recv_until_closed()
    with e2e.SysopBbs(args.build_dir) as bbs:
        with e2e.Caller(bbs.port) as caller:
            e2e.caller_to_menu(caller)
            bbs_pid = int(bbs._tmux("display-message", "-p", "-t", bbs.target,
                                    "#{pane_pid}").strip())
            # The pane runs sh, which runs the BBS, which runs the door.
            pid = door_pid(door_pid(bbs_pid))
            results.append(("sysop's console in tmux", idle_cpu(pid, args.idle_seconds),
                            thread_count(pid)))
            caller.send(b"q\r")
            caller.recv_until_closed()
    return results


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def measure_echo(args, quick_ack=False):
    """Letter, then BS, in turn at the word prompt; each key is sent once the
    previous echo is complete. With quick_ack the caller acknowledges every
    segment at once instead of delaying its ACKs as TCP normally does."""
    times = {"letter": [], "BS": []}

    def ack_now(sock):
        if quick_ack:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)

    with e2e.Bbs(args.build_dir, args.build_dir / "slangor", once=True) as bbs:
        with e2e.Caller(bbs.port) as caller:
            caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            e2e.caller_to_menu(caller)
            for i in range(args.keys):
                kind = "letter" if i % 2 == 0 else "BS"
                key, echo = (b"k", b"K") if kind == "letter" else (b"\b", b"\b \b")
                mark = len(caller.data)
                start = time.perf_counter()
                ack_now(caller.sock)
                caller.send(key)
                while caller.data[mark:] != echo:
                    seen = len(caller.data)
                    caller.recv_until(lambda d: len(d) > seen)
                    ack_now(caller.sock)
                times[kind].append(time.perf_counter() - start)
            caller.send(b"q\r")
            caller.recv_until_closed()
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--lines", type=int, default=20000)
    args = parser.parse_args()
    args.build_dir = args.build_dir.resolve()

    count, door_seconds, raw_seconds, rss = measure_section(args)
    print("(a) a %d-line section paged in continuous mode, %.2f MB to the caller"
          % (args.lines, count / 1e6))
    print("    through the door      %8.1f MB/s (%.3f s)" % (count / door_seconds / 1e6, door_seconds))
    print("    raw loopback writes   %8.1f MB/s (%.3f s)" % (count / raw_seconds / 1e6, raw_seconds))
    print("    door / raw            %8.3f" % (raw_seconds / door_seconds))
    print("    door's peak resident memory %.2f MB" % (rss / 1024))

    print("(b) door CPU while waiting at the menu, %.0f s" % args.idle_seconds)
    for name, (share, fine, wakeups), threads in measure_idle(args):
        print("    %-26s %6.3f%% of one CPU (%.5f CPU s per s; %.5f by schedstat), "
              "%.1f wake-ups a second, %d threads"
              % (name, share * 100, share, fine, wakeups, threads))

    for quick_ack in (False, True):
        times = measure_echo(args, quick_ack)
        every = times["letter"] + times["BS"]
        print("(c) key to echo at the word prompt, %d keys, caller %s"
              % (len(every), "acking every segment at once" if quick_ack
                 else "with ordinary delayed ACKs"))
        for name, values in (("letters", times["letter"]), ("BS", times["BS"]),
                             ("all", every)):
            print("    %-8s median %7.3f ms   99th percentile %7.3f ms   max %7.3f ms"
                  % (name, statistics.median(values) * 1e3, percentile(values, 0.99) * 1e3,
                     max(values) * 1e3))


if __name__ == "__main__":
    main()
