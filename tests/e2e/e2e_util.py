"""Shared helpers for the end-to-end tests (python3 standard library only).

A test script does:

    import e2e_util as e2e
    ARGS = e2e.parse_args()

    def test_something():
        with e2e.Bbs(ARGS.build_dir, door=e2e.program(ARGS.build_dir, "slangor")) as bbs:
            with e2e.Caller(bbs.port) as caller:
                caller.recv_until(lambda data: b"Welcome" in data)

    if __name__ == "__main__":
        e2e.run_tests(globals())

The programs (the doors and the test BBS) come from the build folder, or
from the folder that SLANGOR_PROGRAMS_DIR (or --programs-dir) names, such as
the bin/ folder of an installed tree: every test runs unchanged against the
installed doors that way.
"""

import argparse
import base64
import hashlib
import itertools
import json
import select
import os
import re
import secrets
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

DEFAULT_TIMEOUT = 15.0

# The door draws code page 437 as Unicode; the terminals of the tests speak
# UTF-8 whatever locale the machine running them was left in.
if not any("UTF-8" in os.environ.get(name, "").upper().replace("UTF8", "UTF-8")
           for name in ("LC_ALL", "LC_CTYPE", "LANG")):
    os.environ["LC_ALL"] = "C.UTF-8"


def read_number(path):
    """The whole number a file holds, or None while it is missing or unfinished."""
    try:
        return int(Path(path).read_text())
    except (OSError, ValueError):
        return None


PROGRAMS_DIR = "SLANGOR_PROGRAMS_DIR"


def program(build_dir, name):
    """The path a test runs a program by: the build folder's, or that of the
    folder SLANGOR_PROGRAMS_DIR names (an installed tree's bin/, whose doors
    may be symlinks to their real folder)."""
    folder = os.environ.get(PROGRAMS_DIR)
    return (Path(folder) if folder else Path(build_dir)) / name


def program_home(build_dir, name="slangor"):
    """The folder of a program's real file, where it finds its screen file."""
    return Path(os.path.realpath(program(build_dir, name))).parent


def screen_file(build_dir):
    """The screen file the doors under test read."""
    return program_home(build_dir) / "sl-scr.1"


def parse_args(argv=None):
    """The arguments CTest hands every end-to-end script."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--programs-dir", type=Path, default=None,
                        help="run the programs of this folder, not the build folder's")
    parser.add_argument("-k", dest="only", default=None,
                        help="run only the tests whose name contains this")
    args, _ = parser.parse_known_args(argv)
    args.build_dir = args.build_dir.resolve()
    args.source_dir = args.source_dir.resolve()
    if args.programs_dir is not None:
        os.environ[PROGRAMS_DIR] = str(args.programs_dir.resolve())
    return args


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.05):
    """Polls predicate until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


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


# --- The test BBS -----------------------------------------------------------

# The lines the BBS prints once it listens; its log has them after a time stamp.
LISTENING_LINE = re.compile(r"^listening on (\S+):(\d+)$", re.M)
WEB_PAGE_LINE = re.compile(r"^web page at http://(\S+):(\d+)/$", re.M)
LOGGED_LISTENING_LINE = re.compile(r"listening on (\S+):(\d+)$", re.M)
LOGGED_WEB_PAGE_LINE = re.compile(r"web page at http://(\S+):(\d+)/$", re.M)

class Bbs:
    """The test BBS on a free loopback port, its output kept in files.

    stdout (also the door's local console) and stderr go to files rather than
    pipes, so a chatty door can never block on a pipe nobody reads. Drop files
    go to a private node folder, so tests running side by side never share one.

    Its callers are raw sockets that speak no telnet, so the BBS starts the
    door without its login negotiation unless negotiate is true.
    """

    def __init__(self, build_dir, door, args=(), once=False, env=None, cwd=None,
                 stdin=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT, negotiate=False,
                 **popen_args):
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-bbs-"))
        self.node_dir = self.workdir / "nodes"
        self.log_path = self.workdir / "bbs.log"
        self.stdout_path = self.workdir / "stdout"
        self.stderr_path = self.workdir / "stderr"
        command = [str(program(build_dir, "slangor-bbs")), "--door", str(door), "--port", "0",
                   "--node-dir", str(self.node_dir), "--log", str(self.log_path)]
        if once:
            command.append("--once")
        if not negotiate:
            command.append("--no-negotiation")
        command += [str(a) for a in args]
        self.command = command
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, stdin=stdin, stdout=out, stderr=err,
                                            env=env, cwd=cwd, **popen_args)
        # The telnet port (none with --no-telnet) and, with --web, the web
        # page's: each as the BBS printed it.
        self.address = self.port = self.web_address = self.web_port = None
        telnet = "--no-telnet" not in command
        web = any(a == "--web" or a.startswith("--web=") for a in command)
        if telnet:
            self.address, self.port = self._wait_for_line(LISTENING_LINE, timeout)
        if web:
            self.web_address, self.web_port = self._wait_for_line(WEB_PAGE_LINE, timeout)

    def _wait_for_line(self, pattern, timeout):
        def listening():
            match = pattern.search(self.stdout())
            if match:
                return match
            if self.process.poll() is not None:
                raise AssertionError("slangor-bbs ended with code %s before listening:\n%s"
                                     % (self.process.returncode, self.stderr()))
            return None
        match = wait_until(listening, timeout, "slangor-bbs to listen")
        return match.group(1).strip("[]"), int(match.group(2))

    def stdout(self):
        return self.stdout_path.read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def drop_file(self, node=1):
        return self.node_dir / ("node%d" % node) / "door32.sys"

    def wait_for_log(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the BBS to end (as with --once) and returns its exit code."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("slangor-bbs still running after %.1fs" % timeout) from None

    def stop(self):
        """Stops the BBS (it passes the stop on to a running door)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.stop()
        if kind is not None:
            sys.stdout.write("--- slangor-bbs stderr ---\n%s--- end ---\n" % self.stderr()[-4000:])
        shutil.rmtree(self.workdir, ignore_errors=True)
        return False


# --- A raw socket caller ----------------------------------------------------

class Caller:
    """A caller on a plain TCP socket: no telnet of its own, every byte kept."""

    def __init__(self, port, host="127.0.0.1", timeout=DEFAULT_TIMEOUT, receive_buffer=None):
        if receive_buffer is None:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        else:
            # Set before connecting, so the window the door sees is small
            # from the start: a caller who stops reading stalls it soon.
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.sock.settimeout(timeout)
            self.sock.connect((host, port))
        self.data = b""
        self.closed = False  # the other side hung up

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def recv_until(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Receives until predicate(all bytes so far) is true; returns the bytes.

        Fails when the time runs out or the other side hangs up first.
        """
        deadline = time.monotonic() + timeout
        while not predicate(self.data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out after %.1fs; received so far: %r"
                                     % (timeout, self.data[-2000:]))
            if self.closed:
                raise AssertionError("connection closed; received: %r" % self.data[-2000:])
            self._receive(left)
        return self.data

    def recv_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Receives until text shows in the caller's screen text (telnet and ANSI stripped)."""
        self.recv_until(lambda data: text in to_text(data), timeout)
        return self.data

    def recv_until_closed(self, timeout=DEFAULT_TIMEOUT):
        """Receives until the other side hangs up; returns all bytes."""
        deadline = time.monotonic() + timeout
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("still connected after %.1fs; received: %r"
                                     % (timeout, self.data[-2000:]))
            self._receive(left)
        return self.data

    def recv_for(self, seconds):
        """Receives for the given time (less if the other side hangs up);
        returns what arrived meanwhile."""
        start = len(self.data)
        deadline = time.monotonic() + seconds
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self._receive(left)
        return self.data[start:]

    def _receive(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        except ConnectionResetError:
            chunk = b""
        if chunk:
            self.data += chunk
        else:
            self.closed = True

    def close(self):
        self.sock.close()

    def reset(self):
        """Hangs up at once, with a reset rather than an orderly close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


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


def door_pid(node_dir, timeout=DEFAULT_TIMEOUT):
    """The one door running for node_dir."""
    return wait_until(lambda: (door_pids(node_dir) or [None])[0], timeout, "the door to run")



# --- Web callers: HTTP and a WebSocket of the test's own ----------------------

def http_exchange(port, request, host="127.0.0.1", timeout=DEFAULT_TIMEOUT):
    """Sends request (bytes) on a new connection and reads until the server
    closes it; returns (status, headers with lower-case names, body). The
    server closing the connection is part of every answer it gives."""
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(request)
        data = b""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the server kept the connection open; got %r" % data[:500])
            sock.settimeout(left)
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                break
            data += chunk
    return parse_http_response(data)


def parse_http_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1."):
        raise AssertionError("not an HTTP answer: %r" % data[:200])
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def http_get(port, path, headers=None, method="GET", host="127.0.0.1"):
    fields = {"Host": "%s:%d" % (host, port)}
    fields.update(headers or {})
    request = "%s %s HTTP/1.1\r\n%s\r\n" % (
        method, path, "".join("%s: %s\r\n" % kv for kv in fields.items()))
    return http_exchange(port, request.encode("latin-1"), host)


WS_CONTINUATION, WS_TEXT, WS_BINARY, WS_CLOSE, WS_PING, WS_PONG = 0, 1, 2, 8, 9, 10
_WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_upgrade_request(port, path="/door", host="127.0.0.1", key=None, extra=None, drop=()):
    """The upgrade request a browser sends, with extra headers and the ones
    named in drop left out."""
    fields = {"Host": "%s:%d" % ("[%s]" % host if ":" in host else host, port),
              "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Key": key or base64.b64encode(os.urandom(16)).decode(),
              "Sec-WebSocket-Version": "13"}
    fields.update(extra or {})
    for name in drop:
        fields.pop(name, None)
    return ("GET %s HTTP/1.1\r\n%s\r\n" % (
        path, "".join("%s: %s\r\n" % kv for kv in fields.items()))).encode("latin-1")


def ws_frame(opcode, payload=b"", fin=True, mask=True, rsv=0, length=None):
    """One frame as a client sends it: masked, unless mask is False; length
    is what the header claims (the payload's own length unless given)."""
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    length = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    bit = 0x80 if mask else 0
    if length < 126:
        head += bytes([bit | length])
    elif length < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", length)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", length)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class WebCaller:
    """A WebSocket caller of the BBS's /door on a plain TCP socket, with the
    framing written here: frames go out masked as a browser's, and can be cut
    into fragments, mixed with control frames, malformed or broken off. What
    arrives is parsed frame by frame: data holds the payload of every text
    and binary message, pings are answered, and the server's close is
    answered (unless answer_close is False) and kept in close_code."""

    def __init__(self, port, host="127.0.0.1", request=None, timeout=DEFAULT_TIMEOUT,
                 answer_close=True):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request = request or ws_upgrade_request(port, host=host)
        self.key = re.search(rb"Sec-WebSocket-Key: (\S+)\r\n", request).group(1)
        self.sock.sendall(request)
        self.answer_close = answer_close
        self.data = b""
        self.frames = []  # (opcode, payload) of each frame received, in order
        self.close_code = None
        self.close_reason = b""
        self.closed = False  # the TCP connection ended
        self.was_reset = False  # ... with a reset, not an orderly end
        self._raw = b""
        self._sent_close = False
        self.status, self.headers = self._read_handshake(timeout)

    def _read_handshake(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self._raw:
            if self.closed or time.monotonic() > deadline:
                raise AssertionError("no handshake answer: %r" % self._raw[:500])
            self._receive(deadline - time.monotonic())
        head, _, self._raw = self._raw.partition(b"\r\n\r\n")
        status, headers, _ = parse_http_response(head + b"\r\n\r\n")
        if status == 101:
            expected = base64.b64encode(hashlib.sha1(self.key + _WS_GUID).digest()).decode()
            assert headers.get("sec-websocket-accept") == expected, headers
        self._parse()
        return status, headers

    def send(self, raw):
        self.sock.sendall(raw)

    def send_frame(self, opcode, payload=b"", **options):
        self.send(ws_frame(opcode, payload, **options))

    def send_keys(self, keys, opcode=WS_BINARY):
        self.send_frame(opcode, keys)

    def _receive(self, timeout):
        self.sock.settimeout(max(timeout, 0.001))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        except ConnectionResetError:
            self.was_reset = True
            chunk = b""
        if chunk:
            self._raw += chunk
        else:
            self.closed = True

    def _parse(self):
        while len(self._raw) >= 2:
            b0, b1 = self._raw[0], self._raw[1]
            assert not b1 & 0x80, "the server masked a frame"
            length, at = b1 & 0x7F, 2
            if length == 126:
                if len(self._raw) < 4:
                    return
                length, at = struct.unpack("!H", self._raw[2:4])[0], 4
            elif length == 127:
                if len(self._raw) < 10:
                    return
                length, at = struct.unpack("!Q", self._raw[2:10])[0], 10
            if len(self._raw) < at + length:
                return
            opcode, payload = b0 & 0x0F, self._raw[at:at + length]
            self._raw = self._raw[at + length:]
            self.frames.append((opcode, payload))
            if opcode in (WS_TEXT, WS_BINARY, WS_CONTINUATION):
                self.data += payload
            elif opcode == WS_PING:
                self.send_frame(WS_PONG, payload)
            elif opcode == WS_CLOSE and self.close_code is None:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                self.close_reason = payload[2:]
                if self.answer_close and not self._sent_close:
                    self._sent_close = True
                    try:
                        self.send_frame(WS_CLOSE, payload[:2])
                    except (BrokenPipeError, ConnectionResetError):
                        self.was_reset = True
                    except OSError:
                        pass

    def _pump(self, timeout):
        self._receive(timeout)
        self._parse()

    def recv_until(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Receives until predicate(all message bytes so far) is true."""
        deadline = time.monotonic() + timeout
        while not predicate(self.data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out after %.1fs; received so far: %r"
                                     % (timeout, self.data[-2000:]))
            if self.closed or self.close_code is not None:
                raise AssertionError("closed (%r); received: %r" % (self.close_code,
                                                                     self.data[-2000:]))
            self._pump(left)
        return self.data

    def recv_text(self, text, mark=0, timeout=DEFAULT_TIMEOUT):
        """Receives until text shows in the screen text since byte mark."""
        return self.recv_until(lambda data: text in web_text(data[mark:]), timeout)

    def recv_until_closed(self, timeout=DEFAULT_TIMEOUT):
        """Receives until the server has closed the connection; returns the
        message bytes."""
        deadline = time.monotonic() + timeout
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("still connected after %.1fs (close %r); received: %r"
                                     % (timeout, self.close_code, self.data[-2000:]))
            self._pump(left)
        return self.data

    def close(self, code=1000):
        """Closes as a browser does: a close frame, then the server's answer."""
        if not self._sent_close and not self.closed:
            self._sent_close = True
            self.send_frame(WS_CLOSE, struct.pack("!H", code))
        self.recv_until_closed()

    def hang_up(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.sock.close()
        return False


def web_text(data):
    """What a web caller reads: the door's UTF-8 with ANSI removed."""
    return strip_ansi(data.decode("utf-8", "replace"))


# --- A caller on a line: a pty, a socket or a pipe pair --------------------

class LineCaller:
    """The caller on the far end of a connection: a pty master, a socket or
    a pipe pair (read, write)."""

    def __init__(self, read_fd, write_fd, closer):
        self.read_fd, self.write_fd, self._closer = read_fd, write_fd, closer
        self.data = b""

    def send(self, text):
        os.write(self.write_fd, text if isinstance(text, bytes) else text.encode("latin-1"))

    def recv_until(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Receives until predicate(all bytes so far) is true; returns the bytes."""
        deadline = time.monotonic() + timeout
        while not predicate(self.data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out; received %r" % self.data[-2000:])
            self._receive(left)
        return self.data

    def recv_text(self, text, timeout=DEFAULT_TIMEOUT):
        try:
            self.recv_until(lambda data: text in to_text(data), timeout)
        except AssertionError as failure:
            raise AssertionError("waiting for %r: %s" % (text, failure)) from None
        return to_text(self.data)

    def recv_for(self, seconds):
        """Receives for the given time; returns what arrived meanwhile."""
        start = len(self.data)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return self.data[start:]
            self._receive(left)

    def _receive(self, timeout):
        ready, _, _ = select.select([self.read_fd], [], [], min(timeout, 0.2))
        if ready:
            try:
                chunk = os.read(self.read_fd, 65536)
            except OSError:  # EIO while no one has the other side open
                chunk = b""
            if not chunk:
                time.sleep(0.05)
            self.data += chunk

    def hang_up(self):
        if self._closer:
            self._closer()
            self._closer = None


def pty_caller():
    """A caller on the master side of a new pty pair; its device attribute
    names the slave side, which the door opens itself (the test keeps none
    of it)."""
    master, slave = os.openpty()
    device = os.ttyname(slave)
    os.close(slave)
    caller = LineCaller(master, master, lambda: os.close(master))
    caller.device = device
    return caller


def door32_sys(comm_type, handle, speed="19200", alias="Stud"):
    """A DOOR32.SYS as a BBS writes it: comm type (0 local, 1 serial, 2
    telnet), the descriptor of the caller's connection (-1: standard input
    and output), speed, BBS name, user record, real name, alias, security
    level, minutes left, emulation (1 ANSI) and node, CR LF after each."""
    return "\r\n".join([str(comm_type), str(handle), speed, "Test BBS", "1", "Rick Greer",
                        alias, "20", "45", "1", "1"]) + "\r\n"


def dos_door_sys(port="COM1:", speed="2400", alias="Stud"):
    """A DOOR.SYS as DOS BBS packages write it: port, speed, name, minutes,
    emulation, screen lines and alias on their lines."""
    lines = ["0"] * 36
    lines[0], lines[1], lines[9], lines[18], lines[19], lines[20], lines[35] = (
        port, speed, "Rick Greer", "45", "GR", "24", alias)
    return "\r\n".join(lines) + "\r\n"

# --- Telnet and ANSI bytes --------------------------------------------------

IAC, SB, SE = 255, 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254


def strip_telnet(data):
    """Removes telnet commands and negotiation; IAC IAC becomes one 0xFF."""
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        b = data[i]
        if b != IAC:
            out.append(b)
            i += 1
            continue
        if i + 1 >= n:
            break
        cmd = data[i + 1]
        if cmd == IAC:
            out.append(IAC)
            i += 2
        elif cmd in (WILL, WONT, DO, DONT):
            i += 3
        elif cmd == SB:
            end = data.find(bytes([IAC, SE]), i + 2)
            i = n if end < 0 else end + 2
        else:
            i += 2
    return bytes(out)


_ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]|\x1b[ -/]+[0-~]")


def strip_ansi(text):
    """Removes ANSI escape sequences (CSI, two-character ones, and those
    with intermediate bytes, such as ESC ( B of a curses screen)."""
    return _ANSI.sub("", text)


def to_text(data):
    """What a caller reads: telnet and ANSI removed, bytes as code page 437."""
    return strip_ansi(strip_telnet(data).decode("cp437"))


# --- tmux -------------------------------------------------------------------

_tmux_count = itertools.count(1)


class Tmux:
    """One detached tmux session on a private server (-L), never the user's.

    command is a list of arguments or a /bin/sh command line. The pane is
    width x height with no status line, and stays on screen after its command
    ends so the last screen and the exit status can be read.
    """

    def __init__(self, command, width=80, height=25, cwd=None, env=None):
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is not installed")
        # The random part keeps a server that a killed test run left behind
        # from being taken for this one when its process number comes again.
        self.socket_name = "slangor-e2e-%d-%d-%s" % (os.getpid(), next(_tmux_count),
                                                     secrets.token_hex(4))
        self.target = "main"
        self._config = tempfile.NamedTemporaryFile("w", prefix="slangor-e2e-tmux-",
                                                   suffix=".conf", delete=False)
        self._config.write("set -g status off\nset -g remain-on-exit on\n"
                           "set -g default-shell /bin/sh\nset -g history-limit 2000\n")
        self._config.close()
        self._status_path = self._config.name + ".status"
        if not isinstance(command, str):
            command = shlex.join(str(c) for c in command)
        if env:
            command = "env %s %s" % (shlex.join("%s=%s" % kv for kv in env.items()), command)
        status = shlex.quote(self._status_path)
        command = "%s; echo $? > %s.new && mv %s.new %s" % (command, status, status, status)
        client_env = dict(os.environ)
        client_env.pop("TMUX", None)
        self._client_env = client_env
        self._tmux("new-session", "-d", "-s", self.target, "-x", str(width), "-y", str(height),
                   *(["-c", str(cwd)] if cwd else []), command)

    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-u", "-L", self.socket_name, "-f", self._config.name,
                                 *args], capture_output=True, text=True, env=self._client_env)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def send_keys(self, *keys, literal=False):
        """tmux key names ("Enter", "C-c", "Up") or, with literal=True, plain text."""
        self._tmux("send-keys", "-t", self.target, *(["-l"] if literal else []), *keys)

    def type(self, text):
        self.send_keys(text, literal=True)

    def capture(self, escapes=False):
        """The visible screen; escapes=True keeps colours and attributes (-e)."""
        return self._tmux("capture-pane", "-p", "-t", self.target, *(["-e"] if escapes else []))

    def cursor(self):
        """The cursor's (column, row) in the pane, from 1."""
        x, y = self._tmux("display-message", "-p", "-t", self.target,
                          "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT, regex=False):
        """Waits until text (or a regex) is on screen; returns the screen."""
        def found():
            screen = self.capture()
            hit = re.search(text, screen) if regex else text in screen
            return screen if hit else None
        try:
            return wait_until(found, timeout, "%r on the tmux screen" % text)
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None

    def rows(self):
        """The screen as height lines of text, trailing blanks removed."""
        lines = self.capture().split("\n")[:self.height]
        return [line.rstrip() for line in lines] + [""] * (self.height - len(lines))

    def wait_for_screen(self, predicate, timeout=DEFAULT_TIMEOUT, what="the screen"):
        """Waits until predicate(rows) is true for the text rows; returns them."""
        def check():
            rows = self.rows()
            return rows if predicate(rows) else None
        try:
            return wait_until(check, timeout, what)
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None

    def alternate_screen(self):
        """True while the program in the pane keeps the terminal's alternate screen."""
        return self._tmux("display-message", "-p", "-t", self.target, "#{alternate_on}").strip() == "1"

    def exit_status(self):
        """The command's exit status once it ended, else None."""
        # Written by the pane's shell: tmux 3.3 sometimes loses the status of a
        # command whose terminal it saw close first.
        return read_number(self._status_path)

    def wait_for_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the command to end and returns its exit status."""
        wait_until(lambda: self.exit_status() is not None, timeout, "the tmux command to end")
        return self.exit_status()

    def close_terminal(self):
        """Closes the pane's terminal as a terminal window closing does: tmux
        goes and with it the pty's master side. A program in a session of
        its own (own_session) gets no hang-up signal from it."""
        self._tmux("kill-server", check=False)

    def kill(self):
        self._tmux("kill-server", check=False)
        for path in (self._config.name, self._status_path):
            try:
                os.unlink(path)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:
                sys.stdout.write("--- tmux screen ---\n%s--- end ---\n" % self.capture())
            except AssertionError:
                pass
        self.kill()
        return False


def bbs_port_on_screen(tmux, timeout=DEFAULT_TIMEOUT):
    """The port of a BBS started inside tmux, read off its "listening on" line."""
    screen = tmux.wait_for_text(r"listening on \S+:\d+", timeout, regex=True)
    return int(re.search(r"listening on \S+:(\d+)", screen).group(1))


# --- Screen cells -------------------------------------------------------------

class Cell:
    """One character cell of a captured screen with its colours.

    fg and bg are None for the terminal's default colour, 0-15 for the
    classic palette (SGR 30-37/40-47 give 0-7, 90-97/100-107 give 8-15),
    a 256-colour index, or an (r, g, b) tuple. attrs holds the other SGR
    attributes that are on: "bold", "dim", "italic", "underline", "blink",
    "reverse", "hidden", "strike".
    """

    __slots__ = ("char", "fg", "bg", "attrs")

    def __init__(self, char=" ", fg=None, bg=None, attrs=frozenset()):
        self.char, self.fg, self.bg, self.attrs = char, fg, bg, frozenset(attrs)

    @property
    def bold(self):
        return "bold" in self.attrs

    def pc_fg(self):
        """The foreground as one of the 16 PC colours: bold lifts 0-7 to 8-15,
        as a terminal with bold-as-bright shows it. None for the default."""
        if isinstance(self.fg, int) and self.fg < 8 and self.bold:
            return self.fg + 8
        return self.fg

    def __eq__(self, other):
        return isinstance(other, Cell) and (self.char, self.fg, self.bg, self.attrs) == (
            other.char, other.fg, other.bg, other.attrs)

    __hash__ = None

    def __repr__(self):
        return "Cell(%r, fg=%r, bg=%r, attrs=%s)" % (self.char, self.fg, self.bg,
                                                    sorted(self.attrs))


_SGR_ATTRS = {1: "bold", 2: "dim", 3: "italic", 4: "underline", 5: "blink", 7: "reverse",
              8: "hidden", 9: "strike"}
_SGR_ATTRS_OFF = {22: ("bold", "dim"), 23: ("italic",), 24: ("underline",), 25: ("blink",),
                  27: ("reverse",), 28: ("hidden",), 29: ("strike",)}
_CAPTURE_ESCAPE = re.compile(r"\x1b\[([0-9;:]*)m|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
                             r"|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]")


def _extended_colour(params, i):
    """Reads 5;n or 2;r;g;b after a 38 or 48 at params[i]; returns (colour, next i)."""
    if i + 1 < len(params) and params[i + 1] == 5 and i + 2 < len(params):
        return params[i + 2], i + 3
    if i + 1 < len(params) and params[i + 1] == 2 and i + 4 < len(params):
        return tuple(params[i + 2:i + 5]), i + 5
    return None, len(params)


def _apply_sgr(state, text):
    params = [int(p) if p else 0 for p in text.replace(":", ";").split(";")] if text else [0]
    i = 0
    while i < len(params):
        code = params[i]
        i += 1
        if code == 0:
            state.update(fg=None, bg=None, attrs=set())
        elif code in _SGR_ATTRS:
            state["attrs"].add(_SGR_ATTRS[code])
        elif code in _SGR_ATTRS_OFF:
            state["attrs"].difference_update(_SGR_ATTRS_OFF[code])
        elif 30 <= code <= 37:
            state["fg"] = code - 30
        elif 90 <= code <= 97:
            state["fg"] = code - 90 + 8
        elif code == 39:
            state["fg"] = None
        elif 40 <= code <= 47:
            state["bg"] = code - 40
        elif 100 <= code <= 107:
            state["bg"] = code - 100 + 8
        elif code == 49:
            state["bg"] = None
        elif code in (38, 48):
            colour, i = _extended_colour(params, i - 1)
            state["fg" if code == 38 else "bg"] = colour


def parse_cells(captured, width=80, height=25):
    """Turns `capture-pane -p -e` output into height rows of width Cells.

    tmux carries the SGR state over from one line to the next; cells past the
    end of a captured line are blank with the default colours.
    """
    state = {"fg": None, "bg": None, "attrs": set()}
    rows = []
    for line in captured.split("\n")[:height]:
        row = []
        pos = 0
        for match in _CAPTURE_ESCAPE.finditer(line):
            for char in line[pos:match.start()]:
                row.append(Cell(char, state["fg"], state["bg"], state["attrs"]))
            if match.group(0).endswith("m") and match.group(0).startswith("\x1b["):
                _apply_sgr(state, match.group(1))
            pos = match.end()
        for char in line[pos:]:
            row.append(Cell(char, state["fg"], state["bg"], state["attrs"]))
        rows.append((row + [Cell() for _ in range(width)])[:width])
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return rows


def row_text(cells_row):
    """The characters of a row of Cells, trailing blanks removed."""
    return "".join(cell.char for cell in cells_row).rstrip()


# A terminal emulator's cells (xterm.js: tests/e2e/xterm/render.js, or the
# browser's terminal through tests/e2e/browser/driver.js) against the
# sysop's console in tmux. An emulator's cell is a dict {"char", "fg", "bg",
# "bold", "attrs"}, fg already lifted to 8-15 for a bold 0-7.

def pc_colours(fg, bg, bold, attrs):
    """A cell's colours as a PC draws them: the default colours are light
    grey on black, bold lifts a dark foreground to its bright one (fg comes
    in with that lift done for the 16 colours) and reverse swaps the two."""
    if fg is None:
        fg = 15 if bold else 7
    if bg is None:
        bg = 0
    if "reverse" in attrs:
        fg, bg = bg, fg
    return fg, bg


def emulator_cell(cell):
    fg, bg = pc_colours(cell["fg"], cell["bg"], cell["bold"], cell["attrs"])
    return cell["char"], fg, bg, frozenset(cell["attrs"]) - {"bold", "reverse"}


def console_cell(cell):
    fg, bg = pc_colours(cell.pc_fg(), cell.bg, cell.bold, cell.attrs)
    return cell.char, fg, bg, frozenset(cell.attrs) - {"bold", "reverse"}


def cell_differences(caller_cells, console_cells, rows=24, cols=80):
    """The cells where an emulator's screen and the console's first rows
    differ, as (row, column, caller's, console's), from 1. A blank's
    foreground is not seen and is not compared."""
    found = []
    for y in range(rows):
        for x in range(cols):
            mine, theirs = emulator_cell(caller_cells[y][x]), console_cell(console_cells[y][x])
            if mine[0] == theirs[0] == " " and "underline" not in mine[3] | theirs[3]:
                mine, theirs = mine[:1] + mine[2:], theirs[:1] + theirs[2:]
            if mine != theirs:
                found.append((y + 1, x + 1, mine, theirs))
    return found


def cell_report(what, found, caller_cells, console_cells, rows=24):
    lines = ["%s: %d cells differ (row, column, caller's (char, fg, bg, attrs), console's):"
             % (what, len(found))]
    lines += ["  %r" % (d,) for d in found[:25]]
    lines.append("caller's screen:")
    lines += ["  |%s|" % "".join(c["char"] for c in row) for row in caller_cells]
    lines.append("console's rows 1-%d:" % rows)
    lines += ["  |%s|" % "".join(c.char for c in row) for row in console_cells[:rows]]
    return "\n".join(lines)


class DoorShell(Tmux):
    """A program started from a shell in tmux, the way a sysop starts a door.

    When the program ends its exit code is written to a file and an
    interactive bash (no profile, prompt PROMPT) takes over the terminal, so
    a test can look at the screen the program left and type at the prompt.
    """

    PROMPT = "e2e$ "

    def __init__(self, command, width=80, height=25, cwd=None, own_session=False):
        handle, self._code_path = tempfile.mkstemp(prefix="slangor-e2e-code-")
        os.close(handle)
        os.unlink(self._code_path)
        self._pid_path = self._code_path + ".pid"
        self._own_session = own_session
        code = shlex.quote(self._code_path)
        run = shlex.join(str(c) for c in command)
        if own_session:
            # A session of its own, without a controlling terminal: the pane
            # closing sends the program no SIGHUP, and the shell that notes
            # its pid and exit code outlives the terminal with it. Standard
            # input is handed on by hand, as a background command gets
            # /dev/null otherwise.
            inner = ("exec 3<&0; %s <&3 3<&- & echo $! > %s; wait $!; "
                     "echo $? > %s.new && mv %s.new %s"
                     % (run, shlex.quote(self._pid_path), code, code, code))
            line = "setsid -w sh -c %s" % shlex.quote(inner)
        else:
            line = "%s; echo $? > %s.new && mv %s.new %s" % (run, code, code, code)
        line += "; HISTFILE=/dev/null PS1=%s exec bash --norc --noprofile -i" % (
            shlex.quote(self.PROMPT))
        super().__init__(line, width=width, height=height, cwd=cwd)
        self.width, self.height = width, height

    def program_pid(self, timeout=DEFAULT_TIMEOUT):
        """The pid of the running program: noted by the shell of its own
        session, else the one child of the pane's shell."""
        if self._own_session:
            return wait_until(lambda: read_number(self._pid_path), timeout, "the program's pid")
        shell = int(self._tmux("display-message", "-p", "-t", self.target, "#{pane_pid}"))

        def child():
            try:
                found = Path("/proc/%d/task/%d/children" % (shell, shell)).read_text().split()
            except OSError:
                return None
            return int(found[0]) if found else None
        return wait_until(child, timeout, "the program to start")

    def cells(self):
        """The screen as rows of Cells (see parse_cells), blanks at line ends kept."""
        captured = self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        return parse_cells(captured, self.width, self.height)

    def terminal_settings(self, timeout=DEFAULT_TIMEOUT):
        """`stty -a` of the terminal, typed at the prompt once the program ended."""
        handle, path = tempfile.mkstemp(prefix="slangor-e2e-stty-")
        os.close(handle)
        try:
            self.type("stty -a > %s.new && mv %s.new %s" % ((shlex.quote(path),) * 3))
            self.send_keys("Enter")
            return wait_until(lambda: Path(path).read_text(), timeout, "stty's report")
        finally:
            os.unlink(path)

    def program_exit_code(self):
        """The program's exit code once it ended, else None."""
        return read_number(self._code_path)

    def wait_for_program_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its exit code."""
        try:
            wait_until(lambda: self.program_exit_code() is not None, timeout,
                       "the program to end")
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None
        return self.program_exit_code()

    def kill(self):
        super().kill()
        # A program in a session of its own outlives tmux: a test that
        # failed must not leave it running.
        pid = read_number(self._pid_path) if self._own_session else None
        if pid is not None and self.program_exit_code() is None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for path in (self._code_path, self._code_path + ".new", self._pid_path):
            try:
                os.unlink(path)
            except OSError:
                pass


# --- The door's screens -------------------------------------------------------

_PIPE_CODE = re.compile(r"\|[0-9][0-9]")
MENU_PROMPT = " Q = QUIT :"
PAUSE_PROMPT = "\u00b7pause\u00b7"
MORE_PROMPT = "-More- (Y)es, (N)o, (C)ontinuous?"
HOTKEY_STATUS = (" Alt-C  Chat     Alt-K  Kick     Alt +/- Time     Alt-J  Shell"
                 "       Alt-Z Help")
_CALLER_STATUS = re.compile(r"^ User \[(.{25})\]    Baud \[(.{6})\]    Time \[(.{4})\]"
                            r"    Alt-Z Help$")


def screen_sections(path):
    """The sections of a screen file as {name: [line, ...]}, pipe codes removed."""
    sections = {}
    current = None
    for line in Path(path).read_bytes().decode("cp437").splitlines():
        if line.startswith("@"):
            current = sections.setdefault(line[1:], [])
        elif current is not None:
            current.append(_PIPE_CODE.sub("", line).rstrip())
    return sections


def caller_status(row):
    """(name, speed, minutes) read off the caller status line, or None."""
    match = _CALLER_STATUS.match(row)
    if not match or not match.group(3).strip().isdigit():
        return None
    return match.group(1).rstrip(), match.group(2).rstrip(), int(match.group(3))


class LocalDoor(DoorShell):
    """The door on the local console, started from a shell in tmux."""

    def __init__(self, build_dir, *args, cwd=None, door=None, env=None, own_session=False):
        command = [door or program(build_dir, "slangor"), *(args or ["-L"])]
        if env:
            # Changes to the door's environment; a value of None unsets the variable.
            # env takes its -u options before the assignments.
            unset = [option for name, value in env.items() if value is None
                     for option in ("-u", name)]
            assigned = ["%s=%s" % (name, value) for name, value in env.items() if value is not None]
            command = ["env", *unset, *assigned, *command]
        super().__init__(command, cwd=cwd, own_session=own_session)

    def log_in(self, name):
        """Answers the local name prompt and waits for the disclaimer's question."""
        self.wait_for_text("Enter your name:")
        self.type(name)
        self.send_keys("Enter")
        self.wait_for_text("(Y/N)")

    def wait_for_menu(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the word menu with an empty prompt; returns the text rows."""
        return self.wait_for_screen(
            lambda rows: "SLaNgOR DOOR" in rows[0] and rows[19] == MENU_PROMPT
            and PAUSE_PROMPT not in "".join(rows), timeout, "the menu with an empty prompt")

    def start_game(self, name="Sysop Sam"):
        """Logs in, accepts the disclaimer with Enter and waits for the menu."""
        self.log_in(name)
        self.send_keys("Enter")
        return self.wait_for_menu()

    def pick(self, word):
        self.type(word)
        self.send_keys("Enter")

    def status(self):
        """(name, speed, minutes) from row 25, or None when it is not the caller line."""
        return caller_status(self.rows()[24])


# --- Telnet callers of the door -------------------------------------------------

TELNET_OPENING = bytes([IAC, WILL, 1, IAC, WILL, 0])  # WILL ECHO, WILL BINARY
DISCLAIMER_QUESTION = "(Y/N)"
FAREWELL = "Back at the test BBS. Goodbye!"


def caller_waits_at(caller, prompt, mark=0, timeout=DEFAULT_TIMEOUT):
    """Receives until the caller's text since byte mark ends with prompt, so
    the door sits at that prompt with nothing drawn after it."""
    return caller.recv_until(lambda data: to_text(data[mark:]).endswith(prompt), timeout)


def caller_to_menu(caller, enter=b"\r", timeout=DEFAULT_TIMEOUT):
    """Takes a raw caller from the door's first byte to the empty word prompt:
    waits for the disclaimer's question (the default answer Y is drawn last),
    accepts it with enter and waits for the menu. Returns the byte count at
    which the menu's prompt was complete."""
    caller.recv_until(lambda data: DISCLAIMER_QUESTION in to_text(data)
                      and to_text(data).endswith("Y"), timeout)
    mark = len(caller.data)
    caller.send(enter)
    caller_waits_at(caller, MENU_PROMPT + " ", mark, timeout)
    return len(caller.data)


class SysopBbs(Tmux):
    """The test BBS for one caller (--once) in tmux, so that its terminal is
    the door's local console as the sysop sees it. The log goes to a file in
    a private folder, with the node folders. As with Bbs, the login
    negotiation is only for callers that speak telnet (negotiate=True)."""

    def __init__(self, build_dir, door=None, args=(), width=80, height=25,
                 timeout=DEFAULT_TIMEOUT, env=None, negotiate=False, settings_after=False,
                 own_session=False):
        build_dir = Path(build_dir)
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-sysop-"))
        self.log_path = self.workdir / "bbs.log"
        self.settings_path = self.workdir / "stty"
        command = [program(build_dir, "slangor-bbs"), "--door",
                   door or program(build_dir, "slangor"),
                   "--port", "0", "--once", "--node-dir", self.workdir / "nodes",
                   "--log", self.log_path, *([] if negotiate else ["--no-negotiation"]), *args]
        command = [str(c) for c in command]
        if own_session:
            # The BBS and its door in a session of their own, without a
            # controlling terminal: the sysop's terminal closing sends them
            # no SIGHUP (close_terminal).
            command = ["setsid", "-w", *command]
        if settings_after:
            # The terminal's modes as the BBS and its door left them; the
            # exit status stays the BBS's.
            command = "%s; code=$?; stty -a > %s 2>&1; (exit $code)" % (
                shlex.join(command), shlex.quote(str(self.settings_path)))
        super().__init__(command, width=width, height=height, env=env)
        self.width, self.height = width, height
        self._own_session = own_session

        def listening(pattern):
            def found():
                match = pattern.search(self.log())
                if match:
                    return match
                if self.exit_status() is not None:
                    raise AssertionError("slangor-bbs ended before listening:\n%s"
                                         % self.capture())
                return None
            return int(wait_until(found, timeout, "slangor-bbs to listen").group(2))
        arguments = [str(a) for a in args]
        self.port = None if "--no-telnet" in arguments else listening(LOGGED_LISTENING_LINE)
        # With --web, the port of the web page (and its WebSocket).
        self.web_port = None
        if any(a == "--web" or a.startswith("--web=") for a in arguments):
            self.web_port = listening(LOGGED_WEB_PAGE_LINE)

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def wait_for_log(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def cells(self, keep_blanks=False):
        """The sysop's screen as rows of Cells (see parse_cells); keep_blanks
        keeps the blanks at line ends with their colours (capture-pane -N)."""
        if keep_blanks:
            captured = self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        else:
            captured = self.capture(escapes=True)
        return parse_cells(captured, self.width, self.height)

    def check_clean_end(self, what="the call", timeout=DEFAULT_TIMEOUT * 4):
        """Checks the call ended in order: exit code 0 from door and BBS, the
        terminal's modes back (needs settings_after) and nothing left running."""
        try:
            status = self.wait_for_exit(timeout)
        except AssertionError:
            raise AssertionError("%s: still running; log:\n%s" % (what, self.log())) from None
        log = self.log()
        assert "caller 1: door exited with code 0" in log, "%s:\n%s" % (what, log)
        assert "killed by signal" not in log, "%s:\n%s" % (what, log)
        assert status == 0, "%s: the BBS ended with %r" % (what, status)
        assert_cooked(wait_until(lambda: self.settings_path.exists()
                                 and self.settings_path.read_text(), timeout,
                                 "the terminal's modes"), what)
        assert_nothing_left(self.workdir, what)

    def kill(self):
        super().kill()
        if self._own_session:
            # Outside tmux's session the BBS and its door outlive it.
            for pid in programs_running_with(str(self.workdir)):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(self.workdir, ignore_errors=True)


def assert_cooked(settings, what="the terminal"):
    """Fails unless `stty -a` output shows a terminal back in its usual modes."""
    for flag in ("icanon", "echo", "isig", "opost"):
        assert re.search(r"(?<![-\w])%s\b" % flag, settings), \
            "%s: terminal left with -%s:\n%s" % (what, flag, settings)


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


def assert_nothing_left(folder, what="the call", timeout=DEFAULT_TIMEOUT):
    try:
        wait_until(lambda: not programs_running_with(str(folder)), timeout,
                   "the programs to end")
    except AssertionError:
        raise AssertionError("%s: still running: %r" % (
            what, programs_running_with(str(folder)))) from None


class BbsInShell(DoorShell):
    """The test BBS serving callers until it is stopped with SIGTERM, started
    from a shell in tmux; then the shell's prompt, where the terminal's modes
    can be read."""

    def __init__(self, build_dir, args=(), negotiate=False, timeout=DEFAULT_TIMEOUT):
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-shell-"))
        self.log_path = self.workdir / "bbs.log"
        command = [program(build_dir, "slangor-bbs"), "--door", program(build_dir, "slangor"),
                   "--port", "0", "--node-dir", self.workdir / "nodes", "--log", self.log_path,
                   *([] if negotiate else ["--no-negotiation"]), *args]
        super().__init__(command)
        match = wait_until(lambda: re.search(r"listening on \S+:(\d+)$", self.log(), re.M),
                           timeout, "slangor-bbs to listen")
        self.port = int(match.group(1))

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def wait_for_log(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def stop_and_check(self, timeout=DEFAULT_TIMEOUT * 4):
        """Stops the BBS with SIGTERM, as a system shutting down does, and
        checks it ended with 0, left the terminal in its modes and nothing
        running."""
        bbs = [pid for pid in programs_running_with(str(self.workdir))
               if Path(os.readlink("/proc/%d/exe" % pid)).name == "slangor-bbs"]
        assert len(bbs) == 1, "BBS processes: %r" % bbs
        os.kill(bbs[0], signal.SIGTERM)
        code = self.wait_for_program_exit(timeout)
        assert code == 0, "the BBS ended with %r; log:\n%s" % (code, self.log()[-3000:])
        assert_cooked(self.terminal_settings(timeout), "after the BBS")
        assert_nothing_left(self.workdir, "after the BBS")

    def kill(self):
        super().kill()
        shutil.rmtree(self.workdir, ignore_errors=True)


def answer_login(caller, timeout=DEFAULT_TIMEOUT):
    """Plays a telnet client's part in the BBS's login: waits for its offer
    of ECHO and SUPPRESS-GO-AHEAD and agrees to both."""
    offer = bytes([IAC, WILL, 1, IAC, WILL, 3])
    caller.recv_until(lambda data: data.startswith(offer), timeout)
    caller.send(bytes([IAC, DO, 1, IAC, DO, 3]))


def telnet_call(build_dir):
    """Starts the door behind the test BBS for one caller and connects a raw
    caller whose every send goes out at once as its own segment."""
    bbs = Bbs(build_dir, program(build_dir, "slangor"), once=True)
    caller = Caller(bbs.port)
    caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return bbs, caller


def end_telnet_call(bbs, caller, enter=b"\r"):
    """Quits from the menu and checks the door ended well and left the
    socket to the BBS, whose farewell the caller receives."""
    caller.send(b"q" + enter)
    data = caller.recv_until_closed()
    assert FAREWELL in to_text(data), data[-300:]
    assert bbs.wait() == 0
    assert "caller 1: door exited with code 0" in bbs.log(), bbs.log()


# --- Browser callers of the web door ------------------------------------------

BROWSER_DIR = Path(__file__).resolve().parent / "browser"
# Debian's chromium package; nothing here downloads a browser.
CHROMIUM = "/usr/bin/chromium"
BROWSER_START_TIMEOUT = 90.0
NODES_BUSY = "All nodes are busy; please call again later."
WEB_CLOSE_NORMAL, WEB_CLOSE_TRY_AGAIN_LATER = 1000, 1013


def web_page_address(bbs, timeout=DEFAULT_TIMEOUT):
    """The address of the web door's page as the BBS logged it (Bbs,
    SysopBbs and BbsInShell all keep a log)."""
    match = wait_until(lambda: LOGGED_WEB_PAGE_LINE.search(bbs.log()), timeout,
                       "the web page's address in the BBS log")
    return "http://%s:%s/" % match.groups()


def browser_missing():
    """Why the browser tests cannot run here, or None."""
    if not (BROWSER_DIR / "node_modules" / "puppeteer-core").is_dir():
        return "%s has no node_modules: run scripts/setup.sh" % BROWSER_DIR
    if not os.access(CHROMIUM, os.X_OK):
        return "%s is not installed: run scripts/setup.sh" % CHROMIUM
    return None


class Browser:
    """Headless Chromium driven through tests/e2e/browser/driver.js, its
    profile in a private folder. Each tab is a Tab."""

    def __init__(self, timeout=BROWSER_START_TIMEOUT):
        missing = browser_missing()
        if missing:
            raise AssertionError(missing)
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-browser-"))
        self._stderr_path = self.workdir / "driver.stderr"
        self._ids = itertools.count(1)
        self._pending = b""
        with open(self._stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                ["node", str(BROWSER_DIR / "driver.js"), "--chromium", CHROMIUM,
                 "--user-data-dir", str(self.workdir / "profile")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        try:
            ready = self._read_message(time.monotonic() + timeout)
        except AssertionError:
            self.close()
            raise
        if "ready" not in ready:
            self.close()
            raise AssertionError("the browser did not start: %r" % ready)
        self.version = ready["ready"]["version"]

    def stderr(self):
        return self._stderr_path.read_text("utf-8", "replace") if self._stderr_path.exists() else ""

    def _read_message(self, deadline):
        out = self.process.stdout.fileno()
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the browser driver did not answer in time; its stderr:\n%s"
                                     % self.stderr()[-2000:])
            ready, _, _ = select.select([out], [], [], left)
            if not ready:
                continue
            chunk = os.read(out, 65536)
            if not chunk:
                raise AssertionError("the browser driver ended (code %r); its stderr:\n%s"
                                     % (self.process.poll(), self.stderr()[-2000:]))
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return json.loads(line)

    def request(self, op, timeout=DEFAULT_TIMEOUT * 4, **fields):
        """Carries out one request of driver.js and returns its value."""
        number = next(self._ids)
        message = dict(fields, id=number, op=op)
        try:
            self.process.stdin.write((json.dumps(message) + "\n").encode("utf-8"))
            self.process.stdin.flush()
        except BrokenPipeError:
            raise AssertionError("the browser driver is gone; its stderr:\n%s"
                                 % self.stderr()[-2000:]) from None
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") != number:
                continue
            if "error" in answer:
                raise AssertionError("browser %s: %s" % (op, answer["error"]))
            return answer["value"]

    def open(self, url, width=1024, height=768):
        """A new tab at url, loaded."""
        # The driver gives up loading after 60 s and says why.
        return Tab(self, self.request("open", timeout=90, url=url, width=width, height=height))

    def close(self):
        """Closes the browser and ends the driver; kills what is left."""
        if self.process.poll() is None:
            try:
                self.request("quit", timeout=DEFAULT_TIMEOUT)
            except AssertionError:
                pass
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(DEFAULT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        # The browser's processes all name the private profile folder.
        for pid in _processes_naming(str(self.workdir)):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _processes_naming(text):
    return [pid for pid, argv in live_processes()
            if text in b"\0".join(argv).decode("utf-8", "replace")]


class Tab:
    """One tab of the browser with the web door's page: its terminal is
    window.slangor.term, its socket's state window.slangor.state."""

    def __init__(self, browser, number):
        self.browser, self.number = browser, number

    def _request(self, op, **fields):
        return self.browser.request(op, tab=self.number, **fields)

    def eval(self, expression):
        return self._request("eval", expression=expression)

    def terminal(self, cells=False):
        """{"state", "bodyState", "cols", "rows", "cursor" (0-based),
        "screen" (the visible rows as text), "lines" (the whole buffer, the
        lines scrolled off first), and with cells "cells"}."""
        return self._request("terminal", cells=cells)

    def sockets(self):
        """The page's WebSockets so far: {"received": the bytes of their
        messages, "closes": [{"code", "reason", "wasClean"}, ...]}."""
        return self._request("sockets")

    def closes(self):
        return self.sockets()["closes"]

    def console(self):
        return self._request("console")

    def requests(self):
        """The address of every request the page made, itself first."""
        return self._request("requests")

    def focus_terminal(self):
        """Gives the terminal the keyboard, as a caller clicking into it
        does: the keys typed then reach the page through term.onData."""
        self._request("click", selector=".xterm")
        focused = self.eval("document.activeElement === window.slangor.term.textarea")
        assert focused, "the terminal's input does not have the focus"

    def type(self, text):
        """Types text on the browser's keyboard, a key at a time."""
        self._request("type", text=text)

    def input(self, text):
        """Hands text to the terminal as typed all at once (term.input):
        the page sends it as one message, as it does a paste."""
        self.eval("window.slangor.term.input(%s, true)" % json.dumps(text))

    def press(self, key):
        self._request("press", key=key)

    def screenshot(self, path, clip=None):
        """A PNG of the tab's viewport, or of its part clip {"x", "y",
        "width", "height"} in CSS pixels."""
        return self._request("screenshot", path=str(path), clip=clip)

    def close(self):
        """Closes the tab, as a caller does in the middle of a call."""
        self._request("close")

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT, cells=False):
        """Waits until predicate(terminal) is true; returns that terminal.
        On a timeout the failure shows the page's screen and console."""
        last = {}

        def check():
            last["terminal"] = self.terminal(cells)
            return last["terminal"] if predicate(last["terminal"]) else None
        try:
            return wait_until(check, timeout, what, interval=0.1)
        except AssertionError as failure:
            raise AssertionError("%s\n%s" % (failure, self.describe(last.get("terminal")))) \
                from None

    def describe(self, terminal=None):
        """The page's state, screen and console, for a failure's message."""
        try:
            terminal = terminal or self.terminal()
            console = self.console()
        except AssertionError as failure:
            return "(the page cannot be read: %s)" % failure
        lines = ["state %r (body %r), the browser's screen:" % (terminal.get("state"),
                                                                  terminal.get("bodyState"))]
        lines += ["  |%s|" % row for row in terminal.get("screen") or []]
        if console:
            lines.append("the page's console:")
            lines += ["  %s" % line for line in console[-20:]]
        return "\n".join(lines)

    def wait_for_state(self, state, timeout=DEFAULT_TIMEOUT):
        """Waits until the page's socket is in state ("open", "closed"), as
        window.slangor.state and the body's data-state both say."""
        return self.wait_for(lambda t: t["state"] == state and t["bodyState"] == state,
                             "the page's state %r" % state, timeout)

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until text is in the terminal's buffer, on one line."""
        return self.wait_for(lambda t: any(text in line for line in t["lines"] or []),
                             "%r in the browser's terminal" % text, timeout)


def web_screen_at_menu(terminal):
    """True when the browser's terminal shows the word menu with its
    prompt empty and the cursor after it."""
    screen = terminal.get("screen") or []
    return (len(screen) > 19 and "SLaNgOR DOOR" in screen[0] and screen[19] == MENU_PROMPT
            and terminal["cursor"] == [len(MENU_PROMPT) + 1, 19]
            and PAUSE_PROMPT not in "".join(screen))


def web_screen_at_disclaimer(terminal):
    """True when the disclaimer's question shows with its default answer."""
    return any(row.endswith(DISCLAIMER_QUESTION + " Y") for row in terminal.get("screen") or [])


# --- Runner -----------------------------------------------------------------

def run_tests(namespace, args=None):
    """Runs every test_* function in namespace (in file order) and exits.

    Prints "N passed, M failed"; the exit code is non-zero when any failed or
    none ran.
    """
    args = args or parse_args()
    tests = [(name, f) for name, f in namespace.items()
             if name.startswith("test_") and callable(f)]
    if args.only:
        tests = [(name, f) for name, f in tests if args.only in name]
    passed = failed = 0
    for name, test in tests:
        sys.stdout.write("RUN  %s\n" % name)
        sys.stdout.flush()
        try:
            test()
        except Exception:  # every failure is reported, then the next test runs
            failed += 1
            sys.stdout.write("FAIL %s\n%s" % (name, traceback.format_exc()))
        else:
            passed += 1
            sys.stdout.write("PASS %s\n" % name)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    if not tests:
        print("no tests ran")
    sys.exit(1 if failed or not tests else 0)
