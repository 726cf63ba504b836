"""The sysop's call log (SLANGOR_LOG): one whole line for each call's start
and end, with the reason in words, and for each start-up failure with its
cause; shared by doors writing at once, and never in a call's way.

The door is started as a BBS starts it, with a DOOR32.SYS naming a
connected socket it inherits (the test holds the other end as the caller),
or on the test BBS in tmux where the sysop's keys are wanted.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
# The local time with its offset, the process number, the event.
LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d pid (\d+) (.*)$")


class DirectCall:
    """One call of the door on a socket pair: the door's end inherited and
    named on line 2 of the drop file, the caller's end held here."""

    def __init__(self, folder, log, line1="2", name="Jo Caller", env=None, minutes="30"):
        self.caller, door_end = socket.socketpair()
        self.folder = Path(folder)
        fd = door_end.fileno()
        (self.folder / "door32.sys").write_text(
            "%s\r\n%d\r\n38400\r\nTest BBS\r\n1\r\n%s\r\njo\r\n10\r\n%s\r\n1\r\n1\r\n"
            % (line1, fd, name, minutes))
        environment = dict(os.environ, SLANGOR_LOG=str(log), **(env or {}))
        self.process = subprocess.Popen(
            [str(e2e.program(ARGS.build_dir, "slangor")), "door32.sys"], cwd=self.folder,
            pass_fds=[fd], env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        door_end.close()
        self.data = b""
        self.caller.settimeout(0.1)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                got = self.caller.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not got:
                return
            self.data += got

    def wait_for(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        end = time.monotonic() + timeout
        while text not in e2e_callers.to_text(self.data):
            assert time.monotonic() < end, "no %r; got %r" % (text, self.data[-400:])
            self.pump(0.1)

    def send(self, keys):
        self.caller.sendall(keys)

    def to_menu(self):
        self.wait_for("Y")
        self.send(b"\r")
        self.wait_for(e2e.MENU_PROMPT)

    def finish(self, timeout=e2e.DEFAULT_TIMEOUT * 4):
        out, _ = self.process.communicate(timeout=timeout)
        self.caller.close()
        return self.process.returncode, out.decode("latin-1")


def log_lines(log):
    lines = Path(log).read_text("utf-8").splitlines() if Path(log).exists() else []
    for line in lines:
        assert LINE.match(line), "not a log line: %r" % line
    return lines


def events_of(log, pid):
    return [LINE.match(line).group(2) for line in log_lines(log)
            if LINE.match(line).group(1) == str(pid)]


def test_each_end_of_a_call_is_logged_with_its_reason():
    def quits(call):
        call.to_menu()
        call.send(b"q\r")

    def declines(call):
        call.wait_for("Y")
        call.send(b"n")

    def hangs_up(call):
        call.to_menu()
        call.caller.shutdown(socket.SHUT_RDWR)

    def is_ended(call):
        call.to_menu()
        call.process.terminate()

    def is_hung_up(call):
        call.to_menu()
        call.process.send_signal(signal.SIGHUP)

    cases = [
        ("quit", quits, "end: quit"),
        ("decline", declines, "end: declined the disclaimer"),
        ("hang-up", hangs_up, "end: lost connection"),
        ("SIGTERM", is_ended, "end: ended by a request to end (SIGTERM)"),
        ("SIGHUP", is_hung_up, "end: lost connection (SIGHUP)"),
    ]
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        log = Path(folder) / "calls.log"
        for name, play, end in cases:
            call = DirectCall(folder, "calls.log", name="Jo \x1b[2JCaller")
            play(call)
            code, out = call.finish()
            assert code == 0, (name, code, out)
            events = events_of(log, call.process.pid)
            assert len(events) == 2, (name, events)
            # A name's escape sequence never reaches the sysop's terminal.
            assert events[0] == ('start: "Jo ?[2JCaller" (alias "jo"), telnet socket on handle %s, '
                                 "ANSI, code page 437 (the default), 30 minutes"
                                 % re.search(r"handle (\d+)", events[0]).group(1)), (name, events)
            assert events[1] == end, (name, events)


def test_start_up_failures_are_logged_with_their_cause():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        log = Path(folder) / "calls.log"
        env = dict(os.environ, SLANGOR_LOG=str(log))
        door = str(e2e.program(ARGS.build_dir, "slangor"))
        cases = [
            ("a missing drop file", ["missing/door32.sys"], None,
             "start-up failure: ERROR: Drop file not found. (%s/missing/door32.sys: "
             "No such file or directory)" % folder),
            ("line 1 no comm type", ["door32.sys"], "abc\r\n5\r\n",
             'start-up failure: ERROR: Error reading drop file (%s/door32.sys: line 1 is no '
             'comm type 0, 1 or 2: "abc")' % folder),
            ("a handle that is not open", ["door32.sys"], "2\r\n987\r\n",
             "start-up failure: ERROR: Unable to open communications port (handle 987 on "
             "line 2 is not open)"),
            ("an unknown kind", ["chain.txt"], None,
             'start-up failure: ERROR: Unknown drop file type ("chain.txt" names no drop file '
             "this program reads)"),
            ("local mode without a terminal", ["-L"], None,
             "start-up failure: ERROR: Local mode needs the sysop's terminal (standard input and "
             "output are no terminal)"),
        ]
        for name, args, drop, wanted in cases:
            if drop is not None:
                (Path(folder) / "door32.sys").write_text(drop)
            run = subprocess.run([door, *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30)
            assert run.returncode == 1, (name, run)
            events = [LINE.match(line).group(2) for line in log_lines(log)]
            assert events[-1] == wanted, (name, events[-1], wanted)


def test_a_missing_screen_file_is_logged():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        home = Path(folder) / "door"
        home.mkdir()
        door = home / "slangor"
        door.write_bytes(Path(e2e.program(ARGS.build_dir, "slangor")).resolve().read_bytes())
        door.chmod(0o755)
        log = Path(folder) / "calls.log"
        run = subprocess.run([str(door), "-L"], cwd=folder, env=dict(os.environ, SLANGOR_LOG=str(log)),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        assert run.returncode == 1, run
        assert run.stdout == b"ERROR: Unable to open screen file sl-scr.1\n", run
        events = [LINE.match(line).group(2) for line in log_lines(log)]
        assert events == ["start-up failure: ERROR: Unable to open screen file sl-scr.1 (sl-scr.1 in "
                          "%s: No such file or directory)" % home], events


def test_a_kick_by_the_sysop_is_logged():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        log = Path(folder) / "calls.log"
        with e2e_bbs.SysopBbs(ARGS.build_dir, env={"SLANGOR_LOG": str(log)}) as sysop:
            caller = e2e_callers.Caller(sysop.port)
            with caller:
                e2e_callers.caller_to_menu(caller)
                sysop.send_keys("M-k")
                caller.recv_until_closed()
            sysop.wait_for_exit()
        events = [LINE.match(line).group(2) for line in log_lines(log)]
        assert len(events) == 2 and events[0].startswith("start: "), events
        assert events[1] == "end: kicked by the sysop (Alt-K)", events


def test_doors_writing_one_log_at_once_lose_no_line():
    # Many doors start, fail and log at the same moment: every line whole,
    # none lost, none run into another.
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        log = Path(folder) / "calls.log"
        (Path(folder) / "door32.sys").write_text("2\r\n987\r\n" + "x" * 200 + "\r\n")
        door = str(e2e.program(ARGS.build_dir, "slangor"))
        env = dict(os.environ, SLANGOR_LOG=str(log))
        count = 40
        runs = [subprocess.Popen([door, "door32.sys"], cwd=folder, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                for _ in range(count)]
        pids = {str(p.pid) for p in runs}
        for p in runs:
            assert p.wait(timeout=60) == 1
        lines = log_lines(log)
        assert len(lines) == count, len(lines)
        assert {LINE.match(line).group(1) for line in lines} == pids


def test_a_log_that_cannot_be_written_never_stops_the_call():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        fifo = Path(folder) / "nobody-reads"
        os.mkfifo(fifo)
        cases = [("a folder that does not exist", Path(folder) / "none" / "calls.log"),
                 ("a folder, not a file", Path(folder)),
                 ("a FIFO nobody reads", fifo),
                 ("a full disk", Path("/dev/full"))]
        for name, log in cases:
            call = DirectCall(folder, log)
            call.to_menu()
            call.send(b"dog\r")
            call.wait_for("Where you been?")
            call.send(b" ")
            call.send(b"q\r")
            code, out = call.finish()
            assert code == 0, (name, code, out)
            assert out == "", (name, out)


def test_an_idle_caller_is_logged_as_inactive():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-log-") as folder:
        log = Path(folder) / "calls.log"
        call = DirectCall(folder, "calls.log")
        call.to_menu()
        # The inactivity limit is 180 s from the last key wait's start.
        stop = threading.Event()

        def read_meanwhile():
            while not stop.is_set():
                call.pump(0.5)
        reader = threading.Thread(target=read_meanwhile)
        reader.start()
        try:
            code, out = call.finish(timeout=240)
        finally:
            stop.set()
            reader.join()
        assert code == 0, (code, out)
        events = events_of(log, call.process.pid)
        assert events[-1] == "end: inactivity: 180 seconds without a key", events


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
