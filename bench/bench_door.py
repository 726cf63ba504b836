#!/usr/bin/env python3
"""The door under a telnet caller, driven through the test BBS:

  (b) the door's CPU use while it waits at the menu with a caller connected,
      with no local console (the BBS's output to files) and with the sysop's
      console drawn in tmux;
  (c) the time from a caller's key to its echo at the word prompt, letters
      and BS in turn, median and 95th percentile.

    bench_door.py --build-dir BUILD [--idle-seconds 5] [--keys 200]

Figures only; nothing here passes or fails on them.
"""

import argparse
import os
import socket
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import e2e_util as e2e  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def door_pid(parent_pid):
    """The one child of the BBS: the door."""
    def child():
        for task in Path("/proc/%d/task" % parent_pid).iterdir():
            children = (task / "children").read_text().split()
            if children:
                return int(children[0])
        return None
    return e2e.wait_until(child, what="the door to start")


def cpu_seconds(pid):
    """User and system time of the process, all its threads, in seconds."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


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


def idle_cpu(pid, seconds):
    """(user+sys CPU s per wall s from stat, the same from schedstat)."""
    start_cpu, start_ns, start = cpu_seconds(pid), run_nanoseconds(pid), time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    return ((cpu_seconds(pid) - start_cpu) / wall,
            (run_nanoseconds(pid) - start_ns) / 1e9 / wall)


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
    parser.add_argument("--idle-seconds", type=float, default=5.0)
    parser.add_argument("--keys", type=int, default=200)
    args = parser.parse_args()
    args.build_dir = args.build_dir.resolve()

    print("(b) door CPU while waiting at the menu, %.0f s" % args.idle_seconds)
    for name, (share, fine), threads in measure_idle(args):
        print("    %-26s %6.2f%% of one CPU (%.4f CPU s per s; %.4f by schedstat), %d threads"
              % (name, share * 100, share, fine, threads))

    for quick_ack in (False, True):
        times = measure_echo(args, quick_ack)
        every = times["letter"] + times["BS"]
        print("(c) key to echo at the word prompt, %d keys, caller %s"
              % (len(every), "acking every segment at once" if quick_ack
                 else "with ordinary delayed ACKs"))
        for name, values in (("letters", times["letter"]), ("BS", times["BS"]),
                             ("all", every)):
            print("    %-8s median %7.3f ms   95th percentile %7.3f ms   max %7.3f ms"
                  % (name, statistics.median(values) * 1e3, percentile(values, 0.95) * 1e3,
                     max(values) * 1e3))


if __name__ == "__main__":
    main()
