"""The web door with --web-direct: the gateway hands the browser's own
connection to the BBS once the WebSocket handshake is done, and the real
door speaks WebSocket on it (SLANGOR_CONNECTION=websocket), with no relay
between them.

The caller is the test's own WebSocket client (e2e_web.WebCaller), whose
frames go out masked as a browser's, or broken as no browser's would: keys
in frames cut at odd bytes, a ping in the middle of a page, a paste bigger
than any one frame the relay would take, a quit with the BBS's farewell and
close after the door; a client that breaks the protocol is answered with
close 1002 and hung up on, and one that closes in the middle of a page ends
the door as a hang-up. Every frame the door sends is checked as it is read:
server frames, unmasked, whole, in the shortest length form.
"""

import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_web  # noqa: E402

ARGS = e2e.parse_args()
FAREWELL = b"Back at the test BBS. Goodbye!\r\n"
BUSY = b"All nodes are busy; please call again later.\r\n"
DOOR = e2e.program(ARGS.build_dir, "slangor")
# Only keeps a hung door from hanging the test.
END_LIMIT = 30.0


def direct_bbs(once=True, args=(), env=None):
    environment = dict(os.environ)
    # A setting of the sysop's own must not decide what these tests see.
    environment.pop("SLANGOR_CONNECTION", None)
    environment.update(env or {})
    return e2e_bbs.Bbs(ARGS.build_dir, DOOR, args=["--web", "0", "--web-direct", *args],
                       once=once, env=environment)


class DirectCaller(e2e_web.WebCaller):
    """A WebCaller that checks each frame the door sends as it comes."""

    def _parse(self):
        raw = self._raw
        at = 0
        while len(raw) - at >= 2:
            b0, b1 = raw[at], raw[at + 1]
            length = b1 & 0x7F
            head = 2
            if length == 126:
                if len(raw) - at < 4:
                    break
                length, head = struct.unpack("!H", raw[at + 2:at + 4])[0], 4
                assert length >= 126, "a 16-bit length for %d bytes" % length
            elif length == 127:
                if len(raw) - at < 10:
                    break
                length, head = struct.unpack("!Q", raw[at + 2:at + 10])[0], 10
                assert length > 0xFFFF, "a 64-bit length for %d bytes" % length
            assert b0 & 0x80, "a fragment from the door: %r" % raw[at:at + 12]
            assert not b0 & 0x70, "reserved bits from the door: %r" % raw[at:at + 12]
            assert b0 & 0x0F in (e2e_web.WS_BINARY, e2e_web.WS_CLOSE, e2e_web.WS_PONG), \
                "opcode %d from the door: %r" % (b0 & 0x0F, raw[at:at + 12])
            if len(raw) - at < head + length:
                break
            at += head + length
        super()._parse()

    def pongs(self):
        return [payload for opcode, payload in self.frames if opcode == e2e_web.WS_PONG]


def text_of(data):
    return e2e_web.web_text(data)


def to_menu(web):
    web.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in text_of(data)
                   and text_of(data).endswith("Y"))
    mark = len(web.data)
    web.send_keys(b"\r")
    web.recv_until(lambda data: text_of(data[mark:]).endswith(e2e.MENU_PROMPT + " "))
    return len(web.data)


def send_in_pieces(web, raw, sizes):
    """Sends raw cut into pieces of the sizes in turn, each its own send,
    with a moment between them so that each arrives on its own."""
    at, turn = 0, 0
    while at < len(raw):
        n = sizes[turn % len(sizes)]
        web.send(raw[at:at + n])
        at += n
        turn += 1
        time.sleep(0.003)


def test_a_websocket_client_plays_the_door_with_no_relay():
    with direct_bbs(args=["--charset", "cp437"]) as bbs:
        with DirectCaller(bbs.web_port) as web:
            mark = to_menu(web)
            # No telnet ever: neither the BBS's login nor the door's offers.
            assert b"\xff" not in web.data, web.data[:40]

            # A word in frames of every kind, cut at odd bytes: a header
            # split from its mask key, a mask key in halves.
            keys = (e2e_web.ws_frame(e2e_web.WS_TEXT, b"d", fin=False)
                    + e2e_web.ws_frame(e2e_web.WS_PING, b"early")
                    + e2e_web.ws_frame(e2e_web.WS_CONTINUATION, b"o", fin=False)
                    + e2e_web.ws_frame(e2e_web.WS_CONTINUATION, b"g\r", fin=True))
            send_in_pieces(web, keys, [1, 3, 2, 5])
            web.recv_until(lambda data: e2e.PAUSE_PROMPT in text_of(data[mark:]))
            assert b"early" in web.pongs(), web.frames[-5:]
            mark = len(web.data)
            web.send_keys(b"\r")
            web.recv_until(lambda data: text_of(data[mark:]).endswith(e2e.MENU_PROMPT + " "))

            # A ping while a long word's pages stream in is answered between
            # the page's frames.
            mark = len(web.data)
            web.send_keys(b"hiphop\r")
            web.recv_until(lambda data: len(data) > mark + 100)
            web.send_frame(e2e_web.WS_PING, b"mid-page")
            web.recv_until(lambda data: e2e.MORE_PROMPT in text_of(data[mark:]))
            web.recv_until(lambda _: b"mid-page" in web.pongs())
            mark = len(web.data)
            web.send_keys(b"n")
            web.recv_until(lambda data: e2e.PAUSE_PROMPT in text_of(data[mark:]))
            mark = len(web.data)
            web.send_keys(b"\r")
            web.recv_until(lambda data: text_of(data[mark:]).endswith(e2e.MENU_PROMPT + " "))

            # A paste of 20 KB in one frame, which the relay would refuse
            # (its messages hold at most 4 KB): twenty words typed ahead,
            # each with the Enter that pages on, and Backspaces between
            # them, which an empty prompt passes over.
            mark = len(web.data)
            paste = (b"\b" * 995 + b"dog\r\r") * 20
            web.send_keys(paste)
            web.recv_until(lambda data: text_of(data[mark:]).count(e2e.PAUSE_PROMPT) >= 20
                           and text_of(data[mark:]).endswith(e2e.MENU_PROMPT + " "),
                           timeout=END_LIMIT)

            web.send_keys(b"q\r")
            data = web.recv_until_closed(END_LIMIT)
            # The farewell after the door, then the close, as the relay's.
            assert data.endswith(FAREWELL), data[-300:]
            assert web.close_code == 1000, web.close_code
            assert web.frames[-1][0] == e2e_web.WS_CLOSE, web.frames[-3:]
            assert b"\xc2\xb7" in data  # the door wrote UTF-8
        assert bbs.wait(END_LIMIT) == 0
        log = bbs.log()
        assert "caller 1: door exited with code 0" in log, log
        assert "(web)" in log, log
        assert bbs.drop_file(1).read_text().split("\n")[0] == "2"


def test_a_client_breaking_the_protocol_is_hung_up_on():
    cases = [
        ("an unmasked frame", e2e_web.ws_frame(e2e_web.WS_BINARY, b"y", mask=False),
         "an unmasked frame"),
        ("a ping of 126 bytes", e2e_web.ws_frame(e2e_web.WS_PING, b"p" * 126),
         "a control frame over 125 bytes"),
        ("opcode 3", e2e_web.ws_frame(3, b"y"), "an unknown opcode"),
    ]
    failures = []
    for name, frame, reason in cases:
        log_path = os.path.join(tempfile.mkdtemp(prefix="slangor-e2e-direct-"), "calls.log")
        try:
            with direct_bbs(env={"SLANGOR_LOG": log_path}) as bbs:
                with DirectCaller(bbs.web_port) as web:
                    web.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in text_of(data))
                    web.send(frame)
                    web.recv_until_closed(END_LIMIT)
                    assert web.close_code == 1002, (name, web.close_code)
                    # Nothing of the BBS's after the door's close.
                    assert web.frames[-1][0] == e2e_web.WS_CLOSE, (name, web.frames[-3:])
                    assert FAREWELL not in web.data, name
                assert bbs.wait(END_LIMIT) == 0, name
                assert "caller 1: door exited with code 0" in bbs.log(), (name, bbs.log())
            with open(log_path, encoding="utf-8") as call_log:
                ends = [line for line in call_log if "end:" in line]
            assert ends and ("lost connection: WebSocket: the browser sent %s" % reason) in ends[-1], \
                (name, ends)
        except AssertionError as failure:
            failures.append("%s: %s" % (name, failure))
        finally:
            shutil.rmtree(os.path.dirname(log_path), ignore_errors=True)
    assert not failures, "\n".join(failures)


def test_a_client_leaving_in_the_middle_of_a_page_ends_the_door():
    failures = []
    for how in ("a close frame", "the connection closed"):
        try:
            with direct_bbs() as bbs:
                with DirectCaller(bbs.web_port) as web:
                    mark = to_menu(web)
                    web.send_keys(b"hiphop\r")
                    web.recv_until(lambda data: len(data) > mark + 200)
                    start = time.monotonic()
                    if how == "a close frame":
                        # As a browser closes its tab: a close, then the BBS's
                        # answer once the door has gone.
                        web.close(1001)
                        assert web.close_code == 1000, (how, web.close_code)
                    else:
                        web.hang_up()
                    assert bbs.wait(END_LIMIT) == 0, how
                    print("%s: the BBS ended %.2f s after it" % (how, time.monotonic() - start))
                assert "caller 1: door exited with code 0" in bbs.log(), (how, bbs.log())
        except AssertionError as failure:
            failures.append("%s: %s" % (how, failure))
    assert not failures, "\n".join(failures)


def test_a_caller_beyond_the_nodes_is_told_so_and_the_next_gets_the_node():
    with direct_bbs(once=False) as bbs:
        with DirectCaller(bbs.web_port) as first:
            first.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in text_of(data))
            with DirectCaller(bbs.web_port) as busy:
                assert busy.recv_until_closed(END_LIMIT) == BUSY
                assert busy.close_code == 1013
            first.close(1001)
        bbs.wait_for_log("caller 1: disconnected")
        deadline = time.monotonic() + END_LIMIT
        while True:
            with DirectCaller(bbs.web_port) as second:
                try:
                    second.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in text_of(data))
                    break
                except AssertionError:
                    # The node comes free just after the hang-up is logged.
                    if second.close_code != 1013 or time.monotonic() > deadline:
                        raise
            time.sleep(0.05)
        assert re.search(r"caller 2: connected from 127\.0\.0\.1:\d+ \(web\)", bbs.log()), bbs.log()


def test_a_connection_setting_the_door_does_not_know_is_a_start_up_failure():
    # A telnet caller of a BBS whose environment misnames the connection:
    # the door says so and ends rather than guess.
    folder = tempfile.mkdtemp(prefix="slangor-e2e-direct-")
    log_path = os.path.join(folder, "calls.log")
    try:
        environment = dict(os.environ, SLANGOR_CONNECTION="websockets", SLANGOR_LOG=log_path)
        with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=environment) as bbs:
            with socket.create_connection(("127.0.0.1", bbs.port), timeout=END_LIMIT) as caller:
                got = b""
                while True:
                    chunk = caller.recv(4096)
                    if not chunk:
                        break
                    got += chunk
            # Not a byte of telnet from the door, only the BBS's farewell.
            assert got == FAREWELL, got
            assert bbs.wait(END_LIMIT) == 1
            assert "ERROR: Unable to open communications port" in bbs.stdout(), bbs.stdout()
        with open(log_path, encoding="utf-8") as call_log:
            text = call_log.read()
        assert 'SLANGOR_CONNECTION is "websockets": it must be telnet or websocket' in text, text
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
