"""The callers of the end-to-end tests that are not browsers: a raw TCP
caller that speaks no telnet of its own (Caller), the caller on the far end
of a pty, socket or pipe pair (LineCaller, pty_caller), the telnet bytes
they see, and the way from a door's first byte to its menu."""

import os
import select
import socket
import time

import e2e_util as e2e


# --- Telnet bytes -----------------------------------------------------------

IAC, SB, SE = 255, 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254
TELNET_OPENING = bytes([IAC, WILL, 1, IAC, WILL, 0])  # WILL ECHO, WILL BINARY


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


def to_text(data):
    """What a caller reads: telnet and ANSI removed, bytes as code page 437."""
    return e2e.strip_ansi(strip_telnet(data).decode("cp437"))


# --- A raw socket caller ----------------------------------------------------

class Caller:
    """A caller on a plain TCP socket: no telnet of its own, every byte kept."""

    def __init__(self, port, host="127.0.0.1", timeout=e2e.DEFAULT_TIMEOUT,
                 receive_buffer=None):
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

    def recv_until(self, predicate, timeout=e2e.DEFAULT_TIMEOUT):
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

    def recv_text(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        """Receives until text shows in the caller's screen text (telnet and ANSI stripped)."""
        self.recv_until(lambda data: text in to_text(data), timeout)
        return self.data

    def recv_until_closed(self, timeout=e2e.DEFAULT_TIMEOUT):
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


# --- A caller on a line: a pty, a socket or a pipe pair ---------------------

class LineCaller:
    """The caller on the far end of a connection: a pty master, a socket or
    a pipe pair (read, write)."""

    def __init__(self, read_fd, write_fd, closer):
        self.read_fd, self.write_fd, self._closer = read_fd, write_fd, closer
        self.data = b""

    def send(self, text):
        os.write(self.write_fd, text if isinstance(text, bytes) else text.encode("latin-1"))

    def recv_until(self, predicate, timeout=e2e.DEFAULT_TIMEOUT):
        """Receives until predicate(all bytes so far) is true; returns the bytes."""
        deadline = time.monotonic() + timeout
        while not predicate(self.data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out; received %r" % self.data[-2000:])
            self._receive(left)
        return self.data

    def recv_text(self, text, timeout=e2e.DEFAULT_TIMEOUT):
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


# --- A caller's way to the menu ---------------------------------------------

def caller_waits_at(caller, prompt, mark=0, timeout=e2e.DEFAULT_TIMEOUT):
    """Receives until the caller's text since byte mark ends with prompt, so
    the door sits at that prompt with nothing drawn after it."""
    return caller.recv_until(lambda data: to_text(data[mark:]).endswith(prompt), timeout)


def caller_to_menu(caller, enter=b"\r", timeout=e2e.DEFAULT_TIMEOUT):
    """Takes a raw caller from the door's first byte to the empty word prompt:
    waits for the disclaimer's question (the default answer Y is drawn last),
    accepts it with enter and waits for the menu. Returns the byte count at
    which the menu's prompt was complete."""
    caller.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in to_text(data)
                      and to_text(data).endswith("Y"), timeout)
    mark = len(caller.data)
    caller.send(enter)
    caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark, timeout)
    return len(caller.data)
