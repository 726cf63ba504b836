"""bench_door.py --web: the test BBS's web door beside a telnet caller of the
same BBS, each figure beside the telnet one measured in the same run.

One BBS with three nodes, its web door on, the door in UTF-8 on every path
(--charset utf8 for the telnet callers; the BBS runs a web caller's door in
UTF-8 whatever --charset says), so that every caller pages the very same
bytes. At the menu at once, taking turns:

  - a raw-socket telnet caller of the BBS;
  - a raw-socket telnet caller through a relay: a one-thread C program the
    benchmark builds with cc (none without a compiler), which waits in
    epoll and copies each side's bytes to the other, 64 KB a read. It is
    the cost of one more process between a caller and the door, which the
    web door has too, and nothing else;
  - a WebSocket caller of this module's own (frames parsed in place, so
    that the caller is never what limits the figures), as a browser is one;
  - the same WebSocket caller of a second BBS, run with --web-direct: its
    gateway hands the browser's own connection to the door once the
    handshake is done, and the door speaks WebSocket on it itself, with
    no process between the caller and the door. A build whose BBS has no
    --web-direct (an older one, measured beside this one) has no such path.

  (w1) the section of --lines lines paged in continuous mode, --runs times
       on each path in turn (the first of a round turning round): MB/s of each and web / telnet page by page,
       whether the web caller got the very same bytes, the web gateway's
       CPU per MB paged (schedstat of every thread of the gateway process,
       read just before and after each page) beside the relay's, and each
       door's;
  (w2) key to echo at the word prompt, letters and BS in turn, key by key,
       the callers in an order that turns round each key: median and 99th
       percentile of each, web / telnet and relay / telnet;
  (w3) the gateway's system calls per key over --keys more keys (at most
       400), counted by strace -c (which slows the calls it counts, so these
       keys are not timed), call by call.

Figures only; nothing here passes or fails on them.
"""

import base64
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import e2e_util as e2e
import e2e_bbs
import e2e_callers
import e2e_processes

WS_BINARY, WS_CLOSE, WS_PING, WS_PONG = 2, 8, 9, 10

RELAY_C = r"""
/* One caller relayed to a TCP port: listens on a loopback port (printed),
   takes one connection, connects to the port given and copies each side's
   bytes to the other, 64 KB a read, waiting in epoll; one thread. Ends
   when either side does. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int send_all(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t sent = write(fd, p, (size_t)n);
    if (sent <= 0) return -1;
    p += sent;
    n -= sent;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sockaddr_in address = {0};
  socklen_t size = sizeof address;
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int server = socket(AF_INET, SOCK_STREAM, 0);
  if (server < 0 || bind(server, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(server, 1) != 0 || getsockname(server, (struct sockaddr*)&address, &size) != 0)
    return 1;
  printf("%d\n", ntohs(address.sin_port));
  fflush(stdout);
  alarm(3600);
  int caller = accept(server, 0, 0);
  close(server);
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  int bbs = socket(AF_INET, SOCK_STREAM, 0);
  if (caller < 0 || bbs < 0 || connect(bbs, (struct sockaddr*)&address, sizeof address) != 0)
    return 1;
  int on = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(bbs, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int poller = epoll_create1(0);
  struct epoll_event event = {EPOLLIN, {.fd = caller}};
  epoll_ctl(poller, EPOLL_CTL_ADD, caller, &event);
  event.data.fd = bbs;
  epoll_ctl(poller, EPOLL_CTL_ADD, bbs, &event);
  static char buffer[65536];
  for (;;) {
    struct epoll_event ready[2];
    int n = epoll_wait(poller, ready, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    for (int i = 0; i < n; i++) {
      int from = ready[i].data.fd;
      ssize_t got = read(from, buffer, sizeof buffer);
      if (got <= 0) return 0;
      if (send_all(from == caller ? bbs : caller, buffer, got) != 0) return 0;
    }
  }
}
"""


class WebSocketCaller:
    """A WebSocket caller of the BBS's /door, as a browser is one: its keys
    go out as masked binary messages, the door's bytes come in as frames.
    data holds the payload of every message, as e2e_callers.Caller's data holds
    what a telnet caller received, so the same key and prompt helpers
    drive either caller."""

    def __init__(self, port, timeout=60.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /door HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Origin: http://127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (port, port, key)).encode())
        # One mask for every frame: the server must unmask whatever it is,
        # and the caller spends no time on fresh ones.
        self._mask = os.urandom(4)
        self._frames = {}
        self.data = bytearray()
        self.closed = False
        self._raw = bytearray()
        self._chunk = bytearray(1 << 20)
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self._raw:
            if self.closed or time.monotonic() > deadline:
                raise AssertionError("no WebSocket handshake: %r" % bytes(self._raw[:300]))
            self._receive(deadline - time.monotonic())
        head, _, rest = bytes(self._raw).partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError("the web door refused the call: %r" % head[:300])
        self._raw = bytearray(rest)
        self._parse()

    def _frame(self, opcode, payload):
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0xFE]) + struct.pack("!H", n)
        else:
            head += bytes([0xFF]) + struct.pack("!Q", n)
        mask = self._mask
        return head + mask + bytes(b ^ mask[i & 3] for i, b in enumerate(payload))

    def send(self, keys):
        """The keys as one message, as the page sends what is typed."""
        frame = self._frames.get(keys)
        if frame is None:
            frame = self._frames[keys] = self._frame(WS_BINARY, keys)
        self.sock.sendall(frame)

    def _receive(self, timeout):
        self.sock.settimeout(max(timeout, 0.001))
        try:
            n = self.sock.recv_into(self._chunk)
        except socket.timeout:
            return
        except ConnectionResetError:
            n = 0
        if n == 0:
            self.closed = True
            return
        self._raw += memoryview(self._chunk)[:n]

    def _parse(self):
        raw, at = self._raw, 0
        while len(raw) - at >= 2:
            length, start = raw[at + 1] & 0x7F, at + 2
            if length == 126:
                if len(raw) - at < 4:
                    break
                length, start = struct.unpack_from("!H", raw, at + 2)[0], at + 4
            elif length == 127:
                if len(raw) - at < 10:
                    break
                length, start = struct.unpack_from("!Q", raw, at + 2)[0], at + 10
            if len(raw) < start + length:
                break
            opcode = raw[at] & 0x0F
            payload = memoryview(raw)[start:start + length]
            if opcode == WS_CLOSE:
                self.closed = True
            elif opcode == WS_PING:
                self.sock.sendall(self._frame(WS_PONG, bytes(payload)))
            elif opcode < WS_CLOSE:
                self.data += payload
            payload.release()
            at = start + length
        del raw[:at]

    def recv_until(self, predicate, timeout=e2e.DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not predicate(self.data):
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("%s; received so far: %r" % (
                    "closed" if self.closed else "timed out", bytes(self.data[-2000:])))
            self._receive(left)
            self._parse()
        return self.data

    def receive_page(self, marker, area, timeout):
        """Receives messages until marker shows in them: the spans of area
        that hold their payloads, the last one cut at the marker's end (the
        page is page_bytes of them). The frames are received straight into
        area and only their headers are read here, so that the caller costs
        what a telnet caller costs while the clock runs: the bytes are
        searched once, as a telnet caller's are, and joined only afterwards."""
        got = len(self._raw)
        area[:got] = self._raw
        self._raw = bytearray()
        spans, at, searched, tail = [], 0, 0, b""
        deadline = time.monotonic() + timeout
        while True:
            while got - at >= 2:
                length, start = area[at + 1] & 0x7F, at + 2
                if length == 126:
                    if got - at < 4:
                        break
                    length, start = struct.unpack_from("!H", area, at + 2)[0], at + 4
                elif length == 127:
                    if got - at < 10:
                        break
                    length, start = struct.unpack_from("!Q", area, at + 2)[0], at + 10
                if got < start + length:
                    break
                if area[at] & 0x0F >= WS_CLOSE:
                    raise AssertionError("a control frame in the page: %r" % bytes(area[at:at + 20]))
                spans.append((start, start + length))
                at = start + length
            # The payload so far, less the bytes already searched; a marker
            # cut by a frame's header is looked for where two spans meet.
            end, tail = self._marker_end(area, spans, marker, searched, tail)
            if end is not None:
                last = next(i for i, (a, b) in enumerate(spans) if a < end <= b)
                self._raw = bytearray(area[spans[last][1]:got])
                return spans[:last] + [(spans[last][0], end)]
            searched = len(spans)
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %d bytes" % (marker, got))
            self.sock.settimeout(left)
            n = self.sock.recv_into(memoryview(area)[got:])
            if n == 0:
                raise AssertionError("closed after %d bytes" % got)
            got += n

    @staticmethod
    def _marker_end(area, spans, marker, searched, tail):
        """Where the first marker in the spans from searched on ends (its
        offset in area), or None; and the last bytes of payload before the
        next span (tail, as given for the spans before searched), for a
        marker cut by frame headers, however small the frames."""
        keep = len(marker) - 1
        for start, end in spans[searched:]:
            joined = (tail + bytes(area[start:min(end, start + keep)])).find(marker)
            if 0 <= joined < len(tail):
                return start + joined + len(marker) - len(tail), tail
            found = area.find(marker, start, end)
            if found >= 0:
                return found + len(marker), tail
            tail = (tail + bytes(area[max(start, end - keep):end]))[-keep:]
        return None, tail

    @staticmethod
    def page_bytes(area, spans):
        """The payloads of receive_page's spans, as one run of bytes."""
        view = memoryview(area)
        return b"".join(view[a:b] for a, b in spans)

    def hang_up(self):
        """Quits the door and waits for the farewell and the close."""
        self.send(b"q\r")
        deadline = time.monotonic() + 30
        while not self.closed and time.monotonic() < deadline:
            self._receive(deadline - time.monotonic())
            self._parse()
        self.sock.close()


def text_of(data):
    """What the caller reads, for finding prompts: telnet and ANSI removed."""
    return e2e.strip_ansi(e2e_callers.strip_telnet(bytes(data)).decode("utf-8", "replace"))


def to_menu(caller):
    caller.recv_until(lambda d: e2e.DISCLAIMER_QUESTION in text_of(d) and text_of(d).endswith("Y"))
    mark = len(caller.data)
    caller.send(b"\r")
    caller.recv_until(lambda d: text_of(d[mark:]).endswith(e2e.MENU_PROMPT + " "))


def to_more(caller):
    mark = len(caller.data)
    caller.send(b"dog\r")
    caller.recv_until(lambda d: b"-More-" in d[mark:][-400:])


def back_to_menu(caller):
    mark = len(caller.data)
    caller.send(b" ")
    caller.recv_until(lambda d: text_of(d[mark:]).endswith(e2e.MENU_PROMPT + " "))


def children(pid):
    found = []
    for task in Path("/proc/%d/task" % pid).iterdir():
        found += [int(c) for c in (task / "children").read_text().split()]
    return found


def door_of_node(node_dir, node):
    """The door running on node (its drop file is under nodeN/)."""
    folder = "%s/node%d/" % (node_dir, node)
    return e2e.wait_until(lambda: next(
        (pid for pid, argv in e2e_processes.live_processes()
         if len(argv) >= 2 and argv[1].decode("utf-8", "replace").startswith(folder)), None),
        what="the door of node %d" % node)


class Way:
    """One way to the door: its caller, its door's pid, and the process
    between them whose CPU is counted (the gateway, the relay), if any."""

    def __init__(self, name, caller, door, between=None):
        self.name, self.caller, self.door, self.between = name, caller, door, between


def knows_option(build_dir, option):
    """Whether the build's slangor-bbs names the option in its usage."""
    usage = subprocess.run([str(build_dir / "slangor-bbs"), "--help"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return option.encode() in usage.stdout


class Callers:
    """The BBS with its web door and every path to it, each caller at the
    menu: telnet (node 1), telnet through the relay (node 2, when there is a
    relay) and web (node 3); and the direct web caller of a BBS of its own
    with --web-direct."""

    def __init__(self, args, door, relay_program):
        self.bbs = e2e_bbs.Bbs(args.build_dir, door,
                               args=["--nodes", "3", "--charset", "utf8", "--web", "0"])
        self.paths, self.relay, self.direct_bbs = [], None, None
        try:
            # The gateway is the one child the BBS has before anyone calls.
            gateway = e2e.wait_until(lambda: (children(self.bbs.process.pid) or [None])[0],
                                     what="the web gateway")
            self._telnet("telnet", self.bbs.port, 1, None)
            if relay_program is not None:
                self.relay = subprocess.Popen([str(relay_program), str(self.bbs.port)],
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                port = int(self.relay.stdout.readline())
                self._telnet("relayed", port, 2, self.relay.pid)
            web = WebSocketCaller(self.bbs.web_port)
            to_menu(web)
            self.paths.append(Way("web", web, door_of_node(self.bbs.node_dir, len(self.paths) + 1),
                                    gateway))
            # Its gateway only answers the handshake: nothing stands between
            # the caller and the door while the figures are taken. A build
            # from before the option (the other half of a paired run) has
            # no such path.
            if not knows_option(args.build_dir, "--web-direct"):
                return
            self.direct_bbs = e2e_bbs.Bbs(args.build_dir, door,
                                          args=["--nodes", "3", "--no-telnet", "--web", "0",
                                                "--web-direct"])
            direct = WebSocketCaller(self.direct_bbs.web_port)
            to_menu(direct)
            self.paths.append(Way("direct", direct, door_of_node(self.direct_bbs.node_dir, 1)))
        except BaseException:
            self.close()
            raise

    def _telnet(self, name, port, node, between):
        caller = e2e_callers.Caller(port, timeout=60)
        caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.paths.append(Way(name, caller, None, between))
        to_menu(caller)
        self.paths[-1].door = door_of_node(self.bbs.node_dir, node)

    def path(self, name):
        return next((p for p in self.paths if p.name == name), None)

    def close(self):
        try:
            for path in self.paths:
                if isinstance(path.caller, WebSocketCaller):
                    path.caller.hang_up()
                else:
                    path.caller.send(b"q\r")
                    path.caller.recv_until_closed(30)
                    path.caller.close()
        finally:
            if self.relay is not None:
                if self.relay.poll() is None:
                    self.relay.kill()
                self.relay.wait()
                self.relay.stdout.close()
            self.bbs.__exit__(None, None, None)
            if self.direct_bbs is not None:
                self.direct_bbs.__exit__(None, None, None)


def page(bench, path, area):
    """One page of the section on path, from the menu back to it: (bytes,
    seconds, CPU s of the process between, CPU s of the door, the page's
    bytes up to its end)."""
    caller = path.caller
    to_more(caller)
    between = path.between or path.door

    def cpu():
        return bench.run_nanoseconds(between), bench.run_nanoseconds(path.door)

    if isinstance(caller, WebSocketCaller):
        before = cpu()
        start = time.perf_counter()
        caller.send(b"c")
        spans = caller.receive_page(b"pause", area, 120)
        seconds = time.perf_counter() - start
        after = cpu()
        shown = caller.page_bytes(area, spans)
        del caller.data[:]
    else:
        caller.sock.settimeout(120)
        before = cpu()
        start = time.perf_counter()
        caller.send(b"c")
        count = bench.receive_until(caller.sock, b"pause", area)
        seconds = time.perf_counter() - start
        after = cpu()
        shown = bytes(area[:area.find(b"pause", 0, count) + 5])
    back_to_menu(caller)
    middle = (after[0] - before[0]) / 1e9 if path.between else 0.0
    return len(shown), seconds, middle, (after[1] - before[1]) / 1e9, shown


def count_gateway_calls(bench, callers, keys, folder):
    """{call: count} of the gateway over keys more keys through the web
    door, from strace -c; None without strace."""
    if shutil.which("strace") is None:
        return None
    web = callers.path("web")
    output, errors = folder / "strace.out", folder / "strace.err"
    with open(errors, "wb") as stream:
        tracer = subprocess.Popen(["strace", "-c", "-o", str(output), "-p", str(web.between)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=stream)
    try:
        e2e.wait_until(lambda: tracer.poll() is not None or
                       "attached" in errors.read_text("utf-8", "replace"), what="strace to attach")
        if tracer.poll() is not None:
            return None
        for i in range(keys):
            key, _ = bench.KEYS[i % 2]
            bench.key_time(web.caller, key, bench.DOOR_ECHO[key], False)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(15)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
    calls = {}
    for line in output.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[3].isdigit() and re.match(r"^[a-z_0-9]+$", fields[-1]) \
                and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


def measure_web(bench, args):
    """{"pages": {path: [(bytes, seconds, CPU between, CPU door)]}, "same":
    every page's bytes alike, "echo": {path: [s]}, "calls": {call: count} or
    None, "call keys": keys counted}."""
    folder = Path(tempfile.mkdtemp(prefix="slangor-bench-web-"))
    try:
        door = folder / "slangor"
        shutil.copy2(args.build_dir / "slangor", door)
        (folder / "sl-scr.1").write_bytes(
            bench.long_screen_file(args.build_dir / "sl-scr.1", args.lines))
        relay = bench.build_c(folder, "relay", RELAY_C)
        area = bytearray(200 * args.lines + (8 << 20))
        callers = Callers(args, door, relay)
        try:
            pages = {p.name: [] for p in callers.paths}
            first, same = None, True
            for turn in range(args.runs):
                # The first to page turns round each round, as in (a): a
                # later page of a round reads dearer, whichever path it is.
                at = turn % len(callers.paths)
                for path in callers.paths[at:] + callers.paths[:at]:
                    *figures, shown = page(bench, path, area)
                    pages[path.name].append(figures)
                    first = shown if first is None else first
                    same = same and shown == first
            echo = {p.name: [] for p in callers.paths}
            for i in range(args.keys):
                key, _ = bench.KEYS[i % 2]
                turn = i % len(callers.paths)
                for path in callers.paths[turn:] + callers.paths[:turn]:
                    echo[path.name].append(
                        bench.key_time(path.caller, key, bench.DOOR_ECHO[key], False))
            call_keys = min(args.keys, 400)
            calls = count_gateway_calls(bench, callers, call_keys, folder)
        finally:
            callers.close()
        return {"pages": pages, "same": same, "echo": echo, "calls": calls,
                "call keys": call_keys}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


LABELS = {"telnet": "telnet caller", "relayed": "telnet, relayed", "web": "web caller",
          "direct": "web caller, direct"}


def print_web(bench, args):
    results = measure_web(bench, args)
    pages, spread = results["pages"], bench.spread

    def rates(name):
        return [p[0] / p[1] / 1e6 for p in pages[name]]

    def per_mb(name, field):
        return [p[field] * 1e3 / (p[0] / 1e6) for p in pages[name]]

    names = [name for name in ("telnet", "relayed", "web", "direct") if name in pages]
    print("(w) the web door beside a telnet caller of the same BBS (--nodes 3, the door in "
          "UTF-8 on every path)%s" % ("" if "relayed" in pages else
                                      "; no relay (no C compiler here)"))
    print("  (w1) a %d-line section paged in continuous mode, %.2f MB, %d pages on each path "
          "in turn" % (args.lines, statistics.median(p[0] for p in pages["web"]) / 1e6,
                       len(pages["web"])))
    print("    MB/s min / median / max:")
    for name in names:
        print("      %-24s %s" % (LABELS[name], spread(rates(name))))
    for name in names[1:]:
        print("      %-24s %s (each page over the telnet page of its turn)"
              % (name + " / telnet", spread([w / t for w, t in zip(rates(name), rates("telnet"))],
                                            "%.3f")))
    print("    bytes to every caller     %s" % ("the same" if results["same"] else
                                                "NOT THE SAME on every path"))
    print("    CPU per MB paged (schedstat, all threads), min / median / max:")
    print("      web gateway              %s ms" % spread(per_mb("web", 2), "%.2f"))
    if "direct" in pages:
        print("      web gateway, direct      none: it only answers the handshake")
    if "relayed" in pages:
        print("      relay (C, one thread)    %s ms" % spread(per_mb("relayed", 2), "%.2f"))
    for name in names:
        print("      door, %-18s %s ms" % (LABELS[name], spread(per_mb(name, 3), "%.2f")))
    echo = results["echo"]
    print("  (w2) key to echo at the word prompt, %d keys on each path, key by key in turn"
          % args.keys)
    for name in names:
        print("      %-24s median %7.3f ms   99th percentile %7.3f ms"
              % (LABELS[name], statistics.median(echo[name]) * 1e3,
                 bench.percentile(echo[name], 0.99) * 1e3))
    for name in names[1:]:
        print("      %-24s median %.2f x   99th percentile %.2f x"
              % (name + " / telnet",
                 statistics.median(echo[name]) / statistics.median(echo["telnet"]),
                 bench.percentile(echo[name], 0.99) / bench.percentile(echo["telnet"], 0.99)))
    calls = results["calls"]
    if calls is None:
        print("  (w3) the gateway's system calls per key: not counted (no strace here)")
    else:
        keys = results["call keys"]
        print("  (w3) the gateway's system calls per key, strace -c over %d more keys: %.1f"
              % (keys, sum(calls.values()) / keys))
        print("      " + ", ".join("%s %.2f" % (name, count / keys) for name, count in
                                   sorted(calls.items(), key=lambda kv: -kv[1])))
