"""The test BBS's web door on raw connections: the page and its assets, the
WebSocket handshake and its refusals, the names it answers for, frames of
every kind and size, a connection broken off anywhere, callers beyond the
nodes, crowds of silent connections, a gateway out of descriptors, and
telnet callers beside web ones.

The WebSocket client is the test's own (e2e_web.WebCaller), so each frame
goes out as a browser makes it, or as no browser would. The fake door of
test_bbs_tool.py reports what it read from its socket: a web caller's keys
must reach it as a telnet client sends typed keys (every 255 doubled, Enter
as CR NUL), so that nothing a browser sends is ever a command to the door.
The real door plays one whole visit in UTF-8.
"""

import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_processes  # noqa: E402
import e2e_web  # noqa: E402
import test_bbs_tool as fake  # noqa: E402  (the fake door)

ARGS = fake.ARGS
BUSY = b"All nodes are busy; please call again later.\r\n"
CANNOT_TAKE = b"The BBS cannot take a call just now; please call again later.\r\n"
FAREWELL = b"Back at the test BBS. Goodbye!\r\n"
# A bound on waits that must not hang, not a speed the test asks for.
PROMPTLY = 5.0


def web_bbs(modes="report", args=(), once=False, door=None, negotiate=False, **popen_args):
    return e2e_bbs.Bbs(ARGS.build_dir, door or fake.DOOR, args=["--web", "0", *args], once=once,
                       env=fake.door_env(modes), negotiate=negotiate, **popen_args)


def read_by_doors(bbs, count):
    """What each of the first count fake doors in read-all mode read before
    its caller hung up, once all have said so on the console."""
    found = e2e.wait_until(
        lambda: (lambda lines: lines if len(lines) >= count else None)(
            re.findall(r"^READ ([0-9a-f]*)$", bbs.stdout(), re.M)),
        what="%d doors to tell what they read" % count)
    return [bytes.fromhex(hex_text) for hex_text in found]


def web_caller_with_a_node(bbs, timeout=e2e.DEFAULT_TIMEOUT):
    """A web caller who gets a door: the node the last caller had is free
    just after that caller's hang-up is logged."""
    deadline = time.monotonic() + timeout
    while True:
        web = e2e_web.WebCaller(bbs.web_port)
        try:
            fake.report(web)
            return web
        except AssertionError:
            web.hang_up()
            if web.close_code != 1013 or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def web_files(bbs):
    return Path(re.search(r"the web page's files from (\S+)", bbs.log()).group(1))


def keys_as_sent(keys):
    """The keys as a telnet client sends them: 255 doubled, CR as CR NUL,
    the LF or NUL of a CR LF or CR NUL dropped (one Enter)."""
    out = bytearray()
    after_cr = False
    for b in keys:
        if after_cr and b in (0x0A, 0x00):
            after_cr = False
            continue
        after_cr = b == 0x0D
        out += {0xFF: b"\xff\xff", 0x0D: b"\r\x00"}.get(b, bytes([b]))
    return bytes(out)


def door_got(caller):
    """What the fake door in receive mode read, once it has said so."""
    caller.recv_until(lambda data: re.search(rb"GOT ([0-9a-f]*)\r\n", data))
    return bytes.fromhex(re.search(rb"GOT ([0-9a-f]*)\r\n", caller.data).group(1).decode())


def the_door_ended_as_a_hang_up(bbs, node):
    bbs.wait_for_log("caller %d: door exited with code 0" % node)
    bbs.wait_for_log("caller %d: disconnected" % node)


# --- The page -----------------------------------------------------------------

def test_the_page_and_its_assets_are_served():
    with web_bbs() as bbs:
        folder = web_files(bbs)
        for path, name, kind in [("/", "index.html", "text/html"),
                                 ("/?from=bookmark", "index.html", "text/html"),
                                 ("/assets/door.js", "door.js", "text/javascript"),
                                 ("/assets/xterm.js", "xterm.js", "text/javascript"),
                                 ("/assets/xterm.css", "xterm.css", "text/css")]:
            status, headers, body = e2e_web.http_get(bbs.web_port, path)
            assert status == 200, (path, status)
            assert headers["content-type"] == kind + "; charset=utf-8", (path, headers)
            assert body == (folder / name).read_bytes(), path
            assert int(headers["content-length"]) == len(body), path
        page = e2e_web.http_get(bbs.web_port, "/")[2].decode("utf-8")
        for needed in ('src="/assets/xterm.js"', 'src="/assets/door.js"', "/assets/xterm.css",
                       "<b>Q</b>", "close this tab"):
            assert needed in page, needed
        script = e2e_web.http_get(bbs.web_port, "/assets/door.js")[2].decode("utf-8")
        assert "cols: 80" in script and "rows: 25" in script, "the terminal is not 80 x 25"
        secret = (ARGS.source_dir / "CMakeLists.txt").read_bytes()[:40]
        for path in ["/index.html", "/assets/", "/assets", "/favicon.ico", "/door.js",
                     "/assets/xterm.js.map", "/assets/../CMakeLists.txt",
                     "/assets/../../CMakeLists.txt", "/assets/%2e%2e/CMakeLists.txt",
                     "/../CMakeLists.txt", "//assets/xterm.js", "/assets/index.html"]:
            status, _, body = e2e_web.http_get(bbs.web_port, path)
            assert status == 404, (path, status)
            assert secret not in body, path
        for method in ("POST", "HEAD", "PUT"):
            status, headers, _ = e2e_web.http_get(bbs.web_port, "/", method=method)
            assert status == 405 and headers.get("allow") == "GET", (method, status, headers)
        assert "connected" not in bbs.log(), "a page's request took a node:\n" + bbs.log()


# --- The handshake ---------------------------------------------------------------

def bad_upgrades(port):
    """(what, request bytes, the status it gets)."""
    upgrade = lambda **kwargs: e2e_web.ws_upgrade_request(port, **kwargs)  # noqa: E731
    return [
        ("no Sec-WebSocket-Key", upgrade(drop=["Sec-WebSocket-Key"]), 400),
        ("a short key", upgrade(key="c2hvcnQ="), 400),
        ("a key that is no base64", upgrade(key="!!!!!!!!!!!!!!!!!!!!!!=="), 400),
        ("version 8", upgrade(extra={"Sec-WebSocket-Version": "8"}), 426),
        ("no version", upgrade(drop=["Sec-WebSocket-Version"]), 426),
        ("no Upgrade", upgrade(drop=["Upgrade"]), 400),
        ("no Connection: upgrade", upgrade(extra={"Connection": "keep-alive"}), 400),
        ("another site's page", upgrade(extra={"Origin": "http://evil.example"}), 403),
        ("a page from a file", upgrade(extra={"Origin": "null"}), 403),
        ("two Origins, one of another site",
         upgrade(extra={"Origin": "http://127.0.0.1:%d" % port})[:-2]
         + b"Origin: http://evil.example\r\n\r\n", 403),
        ("a path that is no door", upgrade(path="/chat"), 404),
        ("POST", upgrade().replace(b"GET ", b"POST ", 1), 405),
        ("HTTP/1.0", upgrade().replace(b"HTTP/1.1", b"HTTP/1.0", 1), 400),
        ("a body", upgrade(extra={"Content-Length": "4"}) + b"abcd", 400),
        ("a frame before the answer", upgrade() + e2e_web.ws_frame(e2e_web.WS_TEXT, "x"), 400),
        ("headers too big", upgrade(extra={"X-Padding": "x" * 9000}), 431),
        ("no HTTP at all", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
    ]


def test_bad_upgrades_get_an_http_error_and_a_close():
    with web_bbs() as bbs:
        for what, request, expected in bad_upgrades(bbs.web_port):
            # The answer is read until the BBS closes the connection.
            status, headers, body = e2e_web.http_exchange(bbs.web_port, request)
            assert status == expected, "%s: %d %r" % (what, status, body)
            assert headers.get("connection") == "close", (what, headers)
            if expected == 426:
                assert headers.get("sec-websocket-version") == "13", headers
        assert "connected" not in bbs.log(), "a refused upgrade took a node:\n" + bbs.log()
        assert "403 Only this BBS's own page may call its door." in bbs.log(), bbs.log()
        # The page's own origin is welcome, and the first caller is node 1.
        origin = {"Origin": "http://127.0.0.1:%d" % bbs.web_port}
        request = e2e_web.ws_upgrade_request(bbs.web_port, extra=origin)
        with e2e_web.WebCaller(bbs.web_port, request=request) as web:
            assert web.status == 101, web.headers
            assert fake.report(web)["DROP"].split("|")[10] == "1"
            web.send_keys(b"bye\n")
            assert web.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)
            assert web.close_code == 1000


def test_slow_peers_hold_up_no_one():
    with web_bbs() as bbs:
        stalled = []
        for start in (b"", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                      e2e_web.ws_upgrade_request(bbs.web_port)[:-10]):
            sock = socket.create_connection(("127.0.0.1", bbs.web_port))
            sock.sendall(start)
            stalled.append(sock)
        # Meanwhile the page is served and a caller plays.
        assert e2e_web.http_get(bbs.web_port, "/")[0] == 200
        with e2e_web.WebCaller(bbs.web_port) as web:
            fake.report(web)
            web.send_keys(b"bye\n")
            assert web.recv_until_closed().endswith(FAREWELL)
        # The stalled requests are given up on: the BBS closes them.
        for sock in stalled:
            sock.settimeout(30)
            try:
                assert sock.recv(100) == b"", "a stalled request got an answer"
            except ConnectionResetError:
                pass
            sock.close()


# --- The names it answers for ------------------------------------------------------

def as_named(port, name, path="/", origin=True):
    """GET path, or an upgrade on /door, as a browser sends it that has the
    page at http://name:port/ (a name pointed at this machine, say)."""
    authority = "%s:%d" % (name, port)
    if path != "/door":
        return ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, authority)).encode()
    extra = {"Host": authority}
    if origin:
        extra["Origin"] = "http://" + authority
    return e2e_web.ws_upgrade_request(port, extra=extra)


def test_only_the_names_it_serves_are_answered():
    with web_bbs(args=["--web-host", "bbs.example.org"]) as bbs:
        port = bbs.web_port
        # A page of another site whose name now points here: no page to read,
        # no door to call, with an Origin or without.
        for what, request in [("the page", as_named(port, "evil.example")),
                              ("an asset", as_named(port, "evil.example", "/assets/door.js")),
                              ("the door", as_named(port, "evil.example", "/door")),
                              ("the door, no Origin",
                               as_named(port, "evil.example", "/door", origin=False)),
                              ("another port", as_named(port + 1, "127.0.0.1", "/door"))]:
            status, headers, body = e2e_web.http_exchange(port, request)
            assert status == 421, "%s: %d %r" % (what, status, body)
            assert headers.get("connection") == "close", (what, headers)
        # Two Hosts, even both this server's, name no one server.
        twice = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: 127.0.0.1:%d\r\n\r\n"
                 % (port, port)).encode()
        assert e2e_web.http_exchange(port, twice)[0] == 400
        upgrade = e2e_web.ws_upgrade_request(port)
        assert e2e_web.http_exchange(port, upgrade.replace(
            b"\r\n\r\n", b"\r\nHost: evil.example:%d\r\n\r\n" % port))[0] == 400
        log = bbs.log()
        assert "caller 1" not in log, "a refused request took a node:\n" + log
        assert "421 This BBS does not answer to that name." in log, log
        assert "400 The request has more than one Host." in log, log
        # The names it does serve: the address, localhost and the sysop's,
        # in any case, each with its own page's Origin.
        for node, name in enumerate(["127.0.0.1", "localhost", "bbs.example.org",
                                     "BBS.Example.Org"], 1):
            status, _, body = e2e_web.http_exchange(port, as_named(port, name))
            assert status == 200 and b"door.js" in body, (name, status)
            with e2e_web.WebCaller(port, request=as_named(port, name, "/door")) as web:
                assert web.status == 101, (name, web.status, web.headers)
                assert fake.report(web)["DROP"].split("|")[10] == str(node), name
                web.send_keys(b"bye\n")
                assert web.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)
            bbs.wait_for_log("caller %d: disconnected" % node)


# --- Frames ------------------------------------------------------------------------

def test_keys_in_every_kind_of_frame_reach_the_door_as_keys():
    with web_bbs("receive", once=True) as bbs:
        with e2e_web.WebCaller(bbs.web_port) as web:
            sent = b""

            def message(opcode, keys):
                nonlocal sent
                web.send_frame(opcode, keys)
                sent += keys

            message(e2e_web.WS_TEXT, b"ab")
            message(e2e_web.WS_BINARY, b"cd")
            # A key in two fragments with a ping between them.
            web.send_frame(e2e_web.WS_TEXT, b"\xc2", fin=False)
            web.send_frame(e2e_web.WS_PING, b"ping!")
            web.send_frame(e2e_web.WS_CONTINUATION, b"\xb7")
            sent += "\u00b7".encode("utf-8")
            # Many small frames: one message a key, and one message of
            # one-byte fragments.
            for key in b"0123456789" * 5:
                message(e2e_web.WS_BINARY, bytes([key]))
            web.send_frame(e2e_web.WS_BINARY, b"x", fin=False)
            web.send_frame(e2e_web.WS_CONTINUATION, b"y", fin=False)
            web.send_frame(e2e_web.WS_CONTINUATION, b"", fin=False)
            web.send_frame(e2e_web.WS_CONTINUATION, b"z")
            sent += b"xyz"
            # Bytes a telnet peer would read as commands: IAC, IAC DO ECHO,
            # a subnegotiation, IAC IP.
            for keys in (b"\xff", b"\xff\xfd\x01", b"\xff\xfa\x18\x01\xff\xf0", b"\xff\xf4"):
                message(e2e_web.WS_BINARY, keys)
            # Enter in every spelling, and an LF alone.
            for keys in (b"\r", b"\r\n", b"\r\x00", b"\n", b"\r"):
                message(e2e_web.WS_BINARY, keys)
            message(e2e_web.WS_BINARY, b"\n")  # the LF of the CR before: one Enter
            message(e2e_web.WS_BINARY, b"")
            message(e2e_web.WS_BINARY, b"k" * 4096)  # the largest message taken
            message(e2e_web.WS_TEXT, b"END")
            got = door_got(web)
            assert got == keys_as_sent(sent), "the door read %r\nfor keys %r" % (got, sent)
            assert (e2e_web.WS_PONG, b"ping!") in web.frames, web.frames[:5]
            assert web.recv_until_closed().endswith(FAREWELL)
            assert web.close_code == 1000
        assert bbs.wait() == 0


def test_messages_over_the_limit_get_close_1009():
    # (what, frames, orderly): a message a browser can send (a big paste) is
    # closed in an orderly way, its rest read away, so the browser sees the
    # 1009 rather than a reset (1006); a header claiming more than is worth
    # reading is turned away at once.
    cases = [
        ("one frame of 4097 bytes", [e2e_web.ws_frame(e2e_web.WS_BINARY, b"k" * 4097)], True),
        ("a text frame of 5000 bytes", [e2e_web.ws_frame(e2e_web.WS_TEXT, b"k" * 5000)], True),
        ("a frame of 200 KB", [e2e_web.ws_frame(e2e_web.WS_BINARY, b"k" * 200000)], True),
        ("fragments adding up to 6000 bytes",
         [e2e_web.ws_frame(e2e_web.WS_BINARY, b"k" * 2000, fin=False),
          e2e_web.ws_frame(e2e_web.WS_CONTINUATION, b"k" * 2000, fin=False),
          e2e_web.ws_frame(e2e_web.WS_CONTINUATION, b"k" * 2000)], True),
        ("a header claiming a terabyte", [e2e_web.ws_frame(e2e_web.WS_BINARY, b"", length=2 ** 40)],
         False),
    ]
    with web_bbs("read-all") as bbs:
        for node, (what, frames, orderly) in enumerate(cases, 1):
            with web_caller_with_a_node(bbs) as web:
                for frame in frames:
                    try:
                        web.send(frame)
                    except (BrokenPipeError, ConnectionResetError):
                        assert not orderly, "%s: reset while sending" % what
                        break  # closed already
                web.recv_until_closed()
                assert web.close_code == 1009, "%s: close %r" % (what, web.close_code)
                if orderly:
                    assert not web.was_reset, "%s: the connection was reset" % what
            the_door_ended_as_a_hang_up(bbs, node)
        # Not a byte of the paste was typed into a door.
        assert read_by_doors(bbs, len(cases)) == [b""] * len(cases), bbs.stdout()


def test_frames_no_browser_sends_are_closed_cleanly():
    cases = [
        ("an unmasked frame", e2e_web.ws_frame(e2e_web.WS_BINARY, b"a", mask=False), 1002),
        ("a reserved opcode", e2e_web.ws_frame(3, b"a"), 1002),
        ("a reserved bit", e2e_web.ws_frame(e2e_web.WS_BINARY, b"a", rsv=4), 1002),
        ("text that is no UTF-8", e2e_web.ws_frame(e2e_web.WS_TEXT, b"\xc3\x28"), 1007),
        ("a continuation with nothing to continue", e2e_web.ws_frame(e2e_web.WS_CONTINUATION, b"a"),
         1002),
        ("a fragmented ping", e2e_web.ws_frame(e2e_web.WS_PING, b"a", fin=False), 1002),
        ("a ping of 126 bytes", e2e_web.ws_frame(e2e_web.WS_PING, b"p" * 126), 1002),
        ("a new message inside a fragmented one",
         e2e_web.ws_frame(e2e_web.WS_TEXT, b"a", fin=False)
         + e2e_web.ws_frame(e2e_web.WS_BINARY, b"b"), 1002),
        ("a close with a code no one may send",
         e2e_web.ws_frame(e2e_web.WS_CLOSE, struct.pack("!H", 999)), 1002),
    ]
    with web_bbs("read-all") as bbs:
        for node, (what, frame, code) in enumerate(cases, 1):
            with web_caller_with_a_node(bbs) as web:
                web.send(frame)
                web.recv_until_closed()
                assert web.close_code == code, "%s: close %r" % (what, web.close_code)
            the_door_ended_as_a_hang_up(bbs, node)
        assert read_by_doors(bbs, len(cases)) == [b""] * len(cases), bbs.stdout()


# --- Hang-ups ---------------------------------------------------------------------

def test_a_connection_broken_off_anywhere_is_a_hang_up():
    masked = e2e_web.ws_frame(e2e_web.WS_BINARY, b"k" * 100)
    cases = [
        ("in a frame's header", masked[:1], False),
        ("before the mask", masked[:2], False),
        ("in the payload", masked[:40], False),
        ("after a fragment", e2e_web.ws_frame(e2e_web.WS_TEXT, b"d", fin=False), False),
        ("in the payload, with a reset", masked[:40], True),
        ("after a whole message",
         e2e_web.ws_frame(e2e_web.WS_BINARY, b"\xffok") + masked[:9], False),
    ]
    with web_bbs("read-all") as bbs:
        for node, (what, sent, reset) in enumerate(cases, 1):
            web = web_caller_with_a_node(bbs)
            web.send(sent)
            if reset:
                web.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            web.hang_up()
            the_door_ended_as_a_hang_up(bbs, node)
        assert "killed by signal" not in bbs.log(), bbs.log()
        # Only whole messages are keys; the broken one never reaches a door.
        assert read_by_doors(bbs, len(cases)) == [b""] * (len(cases) - 1) + [b"\xff\xffok"], \
            bbs.stdout()


def test_the_real_door_takes_a_break_in_a_frame_as_a_hang_up():
    with web_bbs(once=True, door=e2e.program(ARGS.build_dir, "slangor")) as bbs:
        web = e2e_web.WebCaller(bbs.web_port)
        web_to_menu(web)
        web.send(e2e_web.ws_frame(e2e_web.WS_TEXT, b"dog\r")[:5])
        web.hang_up()
        assert bbs.wait(30) == 0
        assert "caller 1: door exited with code 0" in bbs.log(), bbs.log()


# --- The real door --------------------------------------------------------------

def web_to_menu(web):
    web.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in e2e_web.web_text(data)
                   and e2e_web.web_text(data).endswith("Y"))
    mark = len(web.data)
    web.send_keys(b"\r")
    web.recv_until(lambda data: e2e_web.web_text(data[mark:]).endswith(e2e.MENU_PROMPT + " "))
    return len(web.data)


def test_a_web_caller_plays_the_real_door_in_utf8():
    # The sysop's own --charset is for telnet callers; a browser reads UTF-8.
    with web_bbs(once=True, args=["--charset", "cp437"], negotiate=True,
                 door=e2e.program(ARGS.build_dir, "slangor")) as bbs:
        with e2e_web.WebCaller(bbs.web_port) as web:
            mark = web_to_menu(web)
            web.send_keys(b"dog\r", opcode=e2e_web.WS_TEXT)
            web.recv_until(lambda data: e2e.PAUSE_PROMPT in e2e_web.web_text(data[mark:]))
            mark = len(web.data)
            web.send_keys(b"\r")
            web.recv_until(lambda data: e2e_web.web_text(data[mark:])
                           .endswith(e2e.MENU_PROMPT + " "))
            web.send_keys(b"q\r")
            data = web.recv_until_closed()
            assert data.endswith(FAREWELL), data[-300:]
            assert web.close_code == 1000
            # The door's UTF-8, whole, with no telnet in it: the door's
            # negotiation and the BBS's login were answered by the relay.
            text = e2e.strip_ansi(data.decode("utf-8"))
            assert e2e.PAUSE_PROMPT in text and b"\xc2\xb7" in data
            assert b"\xff" not in data
            assert {opcode for opcode, _ in web.frames} <= {e2e_web.WS_BINARY, e2e_web.WS_CLOSE}, \
                web.frames[:3]
        assert bbs.wait() == 0
        log = bbs.log()
        assert "caller 1: connected from 127.0.0.1:" in log and "(web)" in log, log
        assert "caller 1: door exited with code 0" in log, log
        drop = bbs.drop_file(1).read_text().split("\n")
        assert drop[0] == "2", drop  # a telnet caller to the door


def test_one_node_runs_a_web_callers_door_on_the_sysops_terminal():
    with e2e_bbs.SysopBbs(ARGS.build_dir, args=["--web", "0"], settings_after=True) as bbs:
        with e2e_web.WebCaller(bbs.web_port) as web:
            web_to_menu(web)
            rows = bbs.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT,
                                       what="the menu on the sysop's screen")
            assert "SLaNgOR DOOR" in rows[0], rows
            assert e2e.caller_status(rows[24])[:2] == ("tester", "TELNET"), rows[24]
            # A caller turned away meanwhile is the log's, not the console's.
            with e2e_web.WebCaller(bbs.web_port) as busy:
                assert busy.recv_until_closed(PROMPTLY) == BUSY
            bbs.wait_for_log("all nodes are busy")
            screen = bbs.capture()
            assert "busy" not in screen and bbs.rows() == rows, screen
            web.send_keys(b"q\r")
            assert web.recv_until_closed().endswith(FAREWELL)
        # The door, the BBS and its gateway all ended, the terminal as it was.
        bbs.check_clean_end("a web caller's visit")


# --- Nodes ----------------------------------------------------------------------

def test_callers_beyond_the_nodes_are_told_all_nodes_are_busy():
    with web_bbs("forever", args=["--nodes", "2"]) as bbs:
        first, second = e2e_web.WebCaller(bbs.web_port), e2e_web.WebCaller(bbs.web_port)
        with first, second:
            for web in (first, second):
                fake.report(web)
            start = time.monotonic()
            with e2e_web.WebCaller(bbs.web_port) as third:
                assert third.recv_until_closed(PROMPTLY) == BUSY, third.data
                assert third.close_code == 1013, third.close_code
            assert time.monotonic() - start < PROMPTLY
            # The page is still served.
            assert e2e_web.http_get(bbs.web_port, "/")[0] == 200
            assert "all nodes are busy" in bbs.log(), bbs.log()
            # A stop ends the doors; the callers get the farewell and a close.
            bbs.process.send_signal(signal.SIGTERM)
            for web in (first, second):
                assert web.recv_until_closed().endswith(FAREWELL)
                assert web.close_code == 1000
        assert bbs.wait() == 0
        log = bbs.log()
        assert "caller 3" not in log, log
        for node in (1, 2):
            assert "caller %d: door killed by signal %d" % (node, signal.SIGTERM) in log, log
        e2e_processes.assert_nothing_left(bbs.workdir)


def test_one_node_busy_with_a_telnet_caller_has_none_for_the_web():
    with web_bbs("report,report") as bbs:
        with e2e_callers.Caller(bbs.port) as telnet:
            fake.report(telnet)
            with e2e_web.WebCaller(bbs.web_port) as web:
                assert web.recv_until_closed(PROMPTLY) == BUSY
                assert web.close_code == 1013
            telnet.send(b"bye\r\n")
            assert telnet.recv_until_closed().endswith(FAREWELL)
        bbs.wait_for_log("caller 1: disconnected")
        # The node is free again, for the web.
        with e2e_web.WebCaller(bbs.web_port) as web:
            assert fake.report(web)["DROP"].split("|")[10] == "2"
            web.send_keys(b"bye\n")
            assert web.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)


def test_a_telnet_caller_beside_a_web_caller():
    with web_bbs("report,report", args=["--nodes", "2"]) as bbs:
        with e2e_web.WebCaller(bbs.web_port) as web, e2e_callers.Caller(bbs.port) as telnet:
            web_info, telnet_info = fake.report(web), fake.report(telnet)
            assert web_info["PEER"] == "local", web_info
            assert int(telnet_info["PEER"]) == telnet.sock.getsockname()[1]
            nodes = {web_info["DROP"].split("|")[10], telnet_info["DROP"].split("|")[10]}
            assert nodes == {"1", "2"}, nodes
            telnet.send(b"bye\r\n")
            web.send_keys(b"bye\n")
            assert telnet.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)
            assert web.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)
            assert web.close_code == 1000
        bbs.wait_for_log("caller 2: disconnected")
        assert bbs.stop() == 0


def test_a_telnet_caller_waits_for_the_node_a_web_caller_holds():
    with web_bbs("report,report") as bbs:
        with e2e_web.WebCaller(bbs.web_port) as web:
            fake.report(web)
            with e2e_callers.Caller(bbs.port) as telnet:
                # As ever beyond the nodes: the telnet caller waits its turn.
                assert telnet.recv_for(1.0) == b"", telnet.data
                web.send_keys(b"bye\n")
                assert web.recv_until_closed().endswith(FAREWELL)
                assert fake.report(telnet)["DROP"].split("|")[10] == "2"
                telnet.send(b"bye\r\n")
                assert telnet.recv_until_closed().endswith(FAREWELL)


# --- Crowds and shortages ----------------------------------------------------------

def open_files_allowed(count):
    """Lets this test hold count connections and more, if the system allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 100
    if soft != resource.RLIM_INFINITY and soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            return False
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return True


def descriptors_at_most(count):
    """For preexec_fn: the BBS (and its gateway and doors) may have no more
    than count descriptors open."""
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


def test_silent_connections_keep_no_caller_out():
    # From one address, each connection opened and left without a word: as
    # many as a crowd of browsers would leave, more than the gateway waits
    # for at once (the oldest make room then), and more than it has
    # descriptors for (the oldest make room then too).
    cases = [(500, None), (1100, None), (500, 200)]
    tried = 0
    for count, limit in cases:
        if not open_files_allowed(count):
            print("skipping %d silent connections: too few descriptors here" % count)
            continue
        tried += 1
        with web_bbs("report", preexec_fn=descriptors_at_most(limit) if limit else None) as bbs:
            silent = [socket.create_connection(("127.0.0.1", bbs.web_port))
                      for _ in range(count)]
            try:
                # A fresh connection beside them is heard: the page, and a
                # WebSocket that becomes a caller.
                status, _, body = e2e_web.http_get(bbs.web_port, "/")
                assert status == 200 and b"door.js" in body, (count, status)
                with e2e_web.WebCaller(bbs.web_port) as web:
                    fake.report(web)
                    web.send_keys(b"bye\n")
                    assert web.recv_until_closed().endswith(b"door got bye\r\n" + FAREWELL)
                bbs.wait_for_log("caller 1: disconnected")
                # And the BBS closes the silent ones, every one.
                waiting = {sock.fileno(): sock for sock in silent}
                poll = select.poll()
                for fd in waiting:
                    poll.register(fd, select.POLLIN)
                deadline = time.monotonic() + 60
                while waiting and time.monotonic() < deadline:
                    for fd, _ in poll.poll(1000):
                        try:
                            assert waiting[fd].recv(100) == b"", "a silent connection got an answer"
                        except ConnectionResetError:
                            pass
                        poll.unregister(fd)
                        del waiting[fd]
                assert not waiting, "%d of %d silent connections left open" % (len(waiting), count)
            finally:
                for sock in silent:
                    sock.close()
    assert tried, "no silent crowd was tried"


def the_call_cannot_be_taken(web, what):
    web.recv_until(lambda data: CANNOT_TAKE in data or b"SIGS " in data)
    assert web.data == CANNOT_TAKE, "%s: %r" % (what, web.data[:300])
    web.recv_until(lambda _: web.close_code is not None)
    assert web.close_code == 1013, (what, web.close_code)
    assert web.close_reason == b"the BBS cannot take a call just now", (what, web.close_reason)


def test_a_gateway_out_of_descriptors_says_it_cannot_take_a_call():
    # Few descriptors, and callers enough to hold them all while the nodes
    # are many: beyond them, a caller hears the BBS cannot take a call just
    # now, never that the nodes are busy.
    limit = 40
    with web_bbs("forever", args=["--nodes", "60"], preexec_fn=descriptors_at_most(limit)) as bbs:
        # Those refused do not answer the close: each holds its descriptor
        # (or the spare one the gateway keeps) until the gateway gives up
        # on it, so that with two of them none is left at all.
        callers, holders = [], []
        try:
            while len(holders) < 2:
                assert len(callers) < limit, "%d callers and no shortage" % len(callers)
                web = e2e_web.WebCaller(bbs.web_port, timeout=30, answer_close=False)
                web.recv_until(lambda data: b"SIGS " in data or CANNOT_TAKE in data)
                if CANNOT_TAKE in web.data:
                    the_call_cannot_be_taken(web, "caller %d" % (len(callers) + 1))
                    holders.append(web)
                elif holders:
                    raise AssertionError("a door after the descriptors ran out")
                else:
                    callers.append(web)
            # A connection that says nothing takes the spare descriptor for
            # a while (or waits its turn for it behind a holder), and pages
            # asked for meanwhile, several at once, wait theirs: then each is
            # answered that the BBS cannot take a call.
            with socket.create_connection(("127.0.0.1", bbs.web_port)):
                pages = [socket.create_connection(("127.0.0.1", bbs.web_port)) for _ in range(3)]
                for sock in pages:
                    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % bbs.web_port)
                for sock in pages:
                    with sock:
                        sock.settimeout(30)
                        data = b""
                        while True:
                            chunk = sock.recv(65536)
                            if not chunk:
                                break
                            data += chunk
                    status, _, body = e2e_web.parse_http_response(data)
                    assert status == 503, (status, body[:200])
                    assert body == CANNOT_TAKE.replace(b"\r\n", b"\n"), body[:200]
            for what in ("a caller after the pages", "another caller"):
                with e2e_web.WebCaller(bbs.web_port, timeout=30) as web:
                    the_call_cannot_be_taken(web, what)
            log = bbs.log()
            assert "all nodes are busy" not in log, log
            # Said, but never more than once a second (each line has its
            # second), however many callers and retries.
            troubles = [line for line in log.splitlines()
                        if "out of descriptors" in line or "cannot take a call" in line]
            assert troubles, log
            stamps = [line[:19] for line in troubles]
            assert len(set(stamps)) == len(stamps), "\n".join(troubles)
            # Callers gone give their descriptors back: the next caller gets
            # a door again.
            for web in holders + callers[-2:]:
                web.hang_up()
            del callers[-2:]
            deadline = time.monotonic() + e2e.DEFAULT_TIMEOUT
            while True:
                with e2e_web.WebCaller(bbs.web_port, timeout=30) as web:
                    web.recv_until(lambda data: b"SIGS " in data or CANNOT_TAKE in data)
                    if b"SIGS " in web.data:
                        break
                assert time.monotonic() < deadline, "no door after callers hung up"
                time.sleep(0.2)
        finally:
            for web in callers + holders:
                web.hang_up()


# --- Listening and starting --------------------------------------------------------

def test_the_web_door_listens_on_loopback_unless_told_otherwise():
    with web_bbs() as bbs:
        assert bbs.web_address == "127.0.0.1", bbs.web_address
        assert re.search(r"^listening on .*\nweb page at http://127\.0\.0\.1:%d/$"
                         % bbs.web_port, bbs.stdout(), re.M), bbs.stdout()
    # Web callers only, on the IPv6 loopback.
    with web_bbs(args=["--web-bind", "::1", "--no-telnet"]) as bbs:
        assert bbs.port is None and "listening on" not in bbs.stdout(), bbs.stdout()
        assert bbs.web_address == "::1", bbs.web_address
        with e2e_web.WebCaller(bbs.web_port, host="::1") as web:
            fake.report(web)
            web.send_keys(b"bye\n")
            assert web.recv_until_closed().endswith(FAREWELL)


def test_missing_page_files_are_told_at_start():
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-noweb-"))
    try:
        bbs = folder / "slangor-bbs"
        shutil.copy(e2e.program(ARGS.build_dir, "slangor-bbs"), bbs)
        result = subprocess.run([str(bbs), "--door", str(fake.DOOR), "--port", "0",
                                 "--web", "0"], capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL)
        assert result.returncode == 2, result
        assert "the web page's files are not there: no index.html in %s/web or %s/../share" \
            % (folder, folder) in result.stderr, result.stderr
        assert "listening on" not in result.stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def children_of(pid):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int((entry / "stat").read_text().rsplit(")", 1)[1]
                                            .split()[1]) == pid:
                found.append(int(entry.name))
        except (OSError, ValueError):
            pass
    return found


def test_the_bbs_stops_when_its_web_gateway_goes():
    with web_bbs() as bbs:
        gateways = [pid for pid in children_of(bbs.process.pid)
                    if os.readlink("/proc/%d/exe" % pid).endswith("slangor-bbs")]
        assert len(gateways) == 1, gateways
        os.kill(gateways[0], signal.SIGKILL)
        assert bbs.wait() == 1
        assert "the web gateway has gone: the BBS stops" in bbs.log(), bbs.log()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
