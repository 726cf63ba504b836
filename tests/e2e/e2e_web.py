"""The web callers of the end-to-end tests: HTTP requests, a WebSocket
caller with framing of the test's own (WebCaller), and headless Chromium
driving the web door's page (Browser, Tab)."""

import base64
import hashlib
import itertools
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import e2e_processes
import e2e_util as e2e


# --- Web callers: HTTP and a WebSocket of the test's own --------------------

def http_exchange(port, request, host="127.0.0.1", timeout=e2e.DEFAULT_TIMEOUT):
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

    def __init__(self, port, host="127.0.0.1", request=None, timeout=e2e.DEFAULT_TIMEOUT,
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

    def recv_until(self, predicate, timeout=e2e.DEFAULT_TIMEOUT):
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

    def recv_text(self, text, mark=0, timeout=e2e.DEFAULT_TIMEOUT):
        """Receives until text shows in the screen text since byte mark."""
        return self.recv_until(lambda data: text in web_text(data[mark:]), timeout)

    def recv_until_closed(self, timeout=e2e.DEFAULT_TIMEOUT):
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
    return e2e.strip_ansi(data.decode("utf-8", "replace"))


# --- Browser callers of the web door ----------------------------------------

BROWSER_DIR = Path(__file__).resolve().parent / "browser"
# Debian's chromium package; nothing here downloads a browser.
CHROMIUM = "/usr/bin/chromium"
BROWSER_START_TIMEOUT = 90.0
NODES_BUSY = "All nodes are busy; please call again later."
WEB_CLOSE_NORMAL, WEB_CLOSE_TRY_AGAIN_LATER = 1000, 1013


def web_page_address(bbs, timeout=e2e.DEFAULT_TIMEOUT):
    """The address of the web door's page as the BBS logged it (Bbs,
    SysopBbs and BbsInShell all keep a log)."""
    match = e2e.wait_until(lambda: e2e.LOGGED_WEB_PAGE_LINE.search(bbs.log()), timeout,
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

    def request(self, op, timeout=e2e.DEFAULT_TIMEOUT * 4, **fields):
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
                self.request("quit", timeout=e2e.DEFAULT_TIMEOUT)
            except AssertionError:
                pass
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(e2e.DEFAULT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        # The browser's processes all name the private profile folder.
        e2e_processes.kill_all(e2e_processes.processes_naming(str(self.workdir)))
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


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

    def wait_for(self, predicate, what, timeout=e2e.DEFAULT_TIMEOUT, cells=False):
        """Waits until predicate(terminal) is true; returns that terminal.
        On a timeout the failure shows the page's screen and console."""
        last = {}

        def check():
            last["terminal"] = self.terminal(cells)
            return last["terminal"] if predicate(last["terminal"]) else None
        try:
            return e2e.wait_until(check, timeout, what, interval=0.1)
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

    def wait_for_state(self, state, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits until the page's socket is in state ("open", "closed"), as
        window.slangor.state and the body's data-state both say."""
        return self.wait_for(lambda t: t["state"] == state and t["bodyState"] == state,
                             "the page's state %r" % state, timeout)

    def wait_for_text(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits until text is in the terminal's buffer, on one line."""
        return self.wait_for(lambda t: any(text in line for line in t["lines"] or []),
                             "%r in the browser's terminal" % text, timeout)


def web_screen_at_menu(terminal):
    """True when the browser's terminal shows the word menu with its
    prompt empty and the cursor after it."""
    screen = terminal.get("screen") or []
    return (len(screen) > 19 and "SLaNgOR DOOR" in screen[0] and screen[19] == e2e.MENU_PROMPT
            and terminal["cursor"] == [len(e2e.MENU_PROMPT) + 1, 19]
            and e2e.PAUSE_PROMPT not in "".join(screen))


def web_screen_at_disclaimer(terminal):
    """True when the disclaimer's question shows with its default answer."""
    return any(row.endswith(e2e.DISCLAIMER_QUESTION + " Y")
               for row in terminal.get("screen") or [])
