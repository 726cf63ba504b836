"""Keys that never stop coming: a caller (or a program on his line) sending
at full speed, as fast as the connection takes it, at the word prompt. The
end of the call must still come: a kick (SIGTERM) within two seconds, and
the time limit at its minute, as when the line is quiet.

The keys are letters, DEL and BS, which keep the prompt's word short and
make the door echo without end. The caller reads what the door sends, so the
door never waits on its output (and once without reading, where it does).
"""

import os
import signal
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_processes  # noqa: E402
import e2e_web  # noqa: E402
import test_web_door as web_door  # noqa: E402  (a web caller to the menu)

ARGS = e2e.parse_args()
# A word, then as many DEL and as many BS: either erases it, the other
# finds the prompt empty. 4074 bytes, within one web message.
KEYS = (b"slangor" + b"\x7f" * 7 + b"\x08" * 7) * 194
# A kick ends the call at once; the end gives queued output at most two
# seconds more, which a caller who stops reading makes it wait.
KICK_BOUND = 2.0
KICK_BOUND_NOT_READING = KICK_BOUND + 2.0
TIME_UP = "You have 0 minutes remaining."
# The one minute granted ends at the clock's next whole minute; a generous
# margin past it for a loaded machine. Inactivity would take 180 s.
TIME_UP_MARGIN = 15.0


class Flood:
    """Sends data on sock over and over from a thread, as fast as the
    connection takes it, until stopped or the connection goes; with read,
    a second thread reads and drops what arrives, looking for watch in the
    text (telnet and ANSI removed) and noting when it first came."""

    def __init__(self, sock, data, read=True, watch=None):
        self.sock, self.data, self.watch = sock, data, watch
        self.sent = self.received = 0
        self.seen_at = None  # time.time() when watch came
        self.closed = threading.Event()
        self._stop = threading.Event()
        self.sock.settimeout(0.2)
        self._threads = [threading.Thread(target=self._send, daemon=True)]
        if read:
            self._threads.append(threading.Thread(target=self._read, daemon=True))
        for thread in self._threads:
            thread.start()

    def _send(self):
        view = memoryview(self.data)
        offset = 0
        while not self._stop.is_set():
            try:
                sent = self.sock.send(view[offset:])
            except socket.timeout:
                continue
            except OSError:
                return
            self.sent += sent
            # A send cut short goes on where it stopped, so that whole
            # frames follow each other on a web caller's line.
            offset = (offset + sent) % len(view)

    def _read(self):
        tail = b""
        while not self._stop.is_set():
            try:
                chunk = self.sock.recv(1 << 16)
            except socket.timeout:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                self.closed.set()
                return
            self.received += len(chunk)
            tail = (tail + chunk)[-8192:]
            if self.watch and self.seen_at is None and self.watch in e2e_callers.to_text(tail):
                self.seen_at = time.time()

    def wait_for(self, predicate, what, timeout=e2e.DEFAULT_TIMEOUT):
        return e2e.wait_until(predicate, timeout, what)

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(5)

    def drain(self, timeout=e2e.DEFAULT_TIMEOUT):
        """Once stopped: reads and drops what comes until the other side
        hangs up."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if not self.sock.recv(1 << 16):
                    return
            except socket.timeout:
                continue
            except OSError:
                return
        raise AssertionError("still connected %.0f s after the flood" % timeout)


def running(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        state = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def kick_under_flood(bbs, flood, bound):
    """Sends SIGTERM to the door while the flood goes on; checks it ended
    within bound with exit code 0. Returns the seconds it took."""
    pid = e2e_processes.door_pid(bbs.node_dir)
    kicked = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    deadline = kicked + bound
    while running(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    took = time.monotonic() - kicked
    still = running(pid)
    if still:
        os.kill(pid, signal.SIGKILL)
    flood.stop()
    assert not still, "the door ran on %.1f s after SIGTERM under the flood (%d bytes sent)" % (
        took, flood.sent)
    bbs.wait_for_log("caller 1: door exited with code 0")
    return took


def flood_started(flood, read):
    """Waits until the door is surely taking the flood: echoes coming back,
    or (not reading) megabytes gone out and its output stalled."""
    if read:
        flood.wait_for(lambda: flood.received > 1 << 18, "the door's echoes of the flood")
        return
    flood.wait_for(lambda: flood.sent > 1 << 18, "the flood to go out")
    last = [-1]

    def stalled():
        time.sleep(0.5)
        sent, last[0] = last[0], flood.sent
        return sent == flood.sent
    flood.wait_for(stalled, "the flood to fill the line")


def test_a_kick_ends_a_telnet_callers_flood():
    for read, bound in ((True, KICK_BOUND), (False, KICK_BOUND_NOT_READING)):
        bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
        with bbs, caller:
            e2e_callers.caller_to_menu(caller)
            flood = Flood(caller.sock, KEYS, read=read)
            try:
                flood_started(flood, read)
                took = kick_under_flood(bbs, flood, bound)
            finally:
                flood.stop()
            flood.drain()
            print("reading %s: the door ended %.2f s after SIGTERM, %d MB sent"
                  % (read, took, flood.sent >> 20))
            assert bbs.wait() == 0


def test_a_kick_ends_a_web_callers_flood():
    door = e2e.program(ARGS.build_dir, "slangor")
    with e2e_bbs.Bbs(ARGS.build_dir, door, args=["--web", "0"], once=True, negotiate=True) as bbs:
        with e2e_web.WebCaller(bbs.web_port) as caller:
            web_door.web_to_menu(caller)
            flood = Flood(caller.sock, e2e_web.ws_frame(e2e_web.WS_BINARY, KEYS))
            try:
                flood_started(flood, True)
                took = kick_under_flood(bbs, flood, KICK_BOUND)
            finally:
                flood.stop()
            print("the web caller's door ended %.2f s after SIGTERM, %d MB sent"
                  % (took, flood.sent >> 20))
        assert bbs.wait() == 0


def test_the_time_limit_ends_a_flood():
    # Late in a minute the call would meet its time-up before the flood
    # has gone on for long: start just after the next whole minute.
    second = time.localtime().tm_sec
    if second > 40:
        time.sleep(61 - second)
    bbs = e2e_bbs.Bbs(ARGS.build_dir, e2e.program(ARGS.build_dir, "slangor"),
                      args=["--minutes", "1"], once=True)
    started = time.time()
    minute_ends = (int(started) // 60 + 1) * 60
    caller = e2e_callers.Caller(bbs.port)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        flood = Flood(caller.sock, KEYS, watch=TIME_UP)
        try:
            flood_started(flood, True)
            flooding_since = time.time()
            flood.wait_for(lambda: flood.seen_at or flood.closed.is_set(), "the time-up",
                           timeout=minute_ends - time.time() + TIME_UP_MARGIN)
        finally:
            flood.stop()
        assert flood.seen_at is not None, "the call ended without its time-up"
        print("flooded for %.1f s; time-up %.2f s after the minute's end"
              % (flood.seen_at - flooding_since, flood.seen_at - minute_ends))
        # Never before the minute is used up (the door counts the minutes
        # of the same clock).
        assert flood.seen_at >= minute_ends - 0.5, (flood.seen_at, minute_ends)
        bbs.wait_for_log("caller 1: door exited with code 0")
        assert bbs.wait() == 0


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
