"""Callers who misbehave, each on a real connection through the test BBS.

A client that tells its window size or terminal type in the middle of a
word, a peer that turns every answer into a new request, a caller who sends
half an escape sequence, a connection lost while a page streams, and the
signals a BBS sends a door it wants gone.
"""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_processes  # noqa: E402
from e2e_callers import IAC, SB, SE, WILL, WONT, DO, DONT  # noqa: E402

ARGS = e2e.parse_args()
MENU = e2e.MENU_PROMPT + " "
QUIET = 0.7
# What BBS packages on Linux allow a door between SIGHUP and SIGTERM.
SIGNAL_GRACE = 5.0
NAWS, TTYPE = 31, 24


def subnegotiation(option, payload):
    return bytes([IAC, SB, option]) + payload.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


def typed_word(caller, mark):
    """The word prompt's echo since mark, telnet and colours stripped."""
    return e2e.strip_ansi(e2e_callers.to_text(caller.data[mark:])).split(MENU)[-1]


# Sent while the caller is half-way through typing "dog"; each is a list of
# TCP segments. Window size 81 x 13 holds a "Q" (0x51) and an Enter (0x0D),
# 80 x 24 a "P" (0x50); the terminal type names letters.
MID_WORD = [
    ("window size 81 x 13", [subnegotiation(NAWS, b"\x00\x51\x00\x0d")]),
    ("window size 80 x 24", [subnegotiation(NAWS, b"\x00\x50\x00\x18")]),
    ("window size 255 x 255, doubled inside", [subnegotiation(NAWS, b"\x00\xff\x00\xff")]),
    ("terminal type xterm", [subnegotiation(TTYPE, b"\x00xterm")]),
    ("window size cut at every other byte",
     [bytes([IAC]), bytes([SB, NAWS]), b"\x00\x51", b"\x00", b"\x0d" + bytes([IAC]), bytes([SE])]),
]


def test_window_size_and_terminal_type_mid_word_leave_the_word_intact():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        for name, segments in MID_WORD:
            mark = len(caller.data)
            caller.send(b"do")
            caller.recv_until(lambda d: typed_word(caller, mark).endswith("DO"))
            for segment in segments:
                caller.send(segment)
                time.sleep(0.1)
            caller.recv_for(QUIET)
            assert typed_word(caller, mark) == "DO", "%s: the prompt shows %r" % (
                name, typed_word(caller, mark))
            caller.send(b"g\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
            assert "DOG" in e2e_callers.to_text(caller.data[mark:]), name
            pause = len(caller.data)
            caller.send(b"x")
            e2e_callers.caller_waits_at(caller, MENU, pause)
        e2e_bbs.end_telnet_call(bbs, caller)


def test_terminal_type_at_the_disclaimer_is_no_answer():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        caller.recv_until(lambda d: e2e.DISCLAIMER_QUESTION in e2e_callers.to_text(d)
                          and e2e_callers.to_text(d).endswith("Y"))
        mark = len(caller.data)
        caller.send(subnegotiation(TTYPE, b"\x00ANSI"))
        assert caller.recv_for(QUIET) == b"", caller.data[mark:]
        caller.send(b"\r")
        e2e_callers.caller_waits_at(caller, MENU, mark)
        assert "Yes" in e2e_callers.to_text(caller.data[mark:])
        e2e_bbs.end_telnet_call(bbs, caller)


def door_commands(data):
    return re.findall(rb"\xff([\xfb-\xfe])(.)", data, re.S)


# Two peers that never let an answer stand: one refuses everything the door
# offers and asks again for everything it refuses; one answers every reply
# of the door with DO. Each starts the exchange with a few requests of its own.
def refuse_and_insist(command, option):
    return bytes([IAC, DONT if command == WILL else DO, option])


def always_do(command, option):
    return bytes([IAC, DO, option])


def test_a_peer_that_never_lets_an_answer_stand_gets_a_handful():
    for peer in (refuse_and_insist, always_do):
        bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
        with bbs, caller:
            e2e_callers.caller_to_menu(caller)
            caller.send(bytes([IAC, DO, 3, IAC, DONT, 1, IAC, DO, 0, IAC, DO, 24]))
            answered = 0
            deadline = time.monotonic() + 3.0
            while time.monotonic() < deadline:
                caller.recv_for(0.05)
                commands = door_commands(caller.data)
                for command, option in commands[answered:]:
                    caller.send(peer(command[0], option[0]))
                answered = len(commands)
            # The two announcements, then at most four answers per option
            # touched; a loop would have made thousands by now.
            assert answered <= 2 + 4 * 4, "%s: %d commands" % (peer.__name__, answered)
            # And the door still takes keys.
            mark = len(caller.data)
            caller.send(b"dog\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
            caller.send(b"x")
            e2e_callers.caller_waits_at(caller, MENU, mark)
            e2e_bbs.end_telnet_call(bbs, caller)


def stalled_caller(port):
    """A caller with a small receive window, so the door's output stalls soon
    once the caller stops reading."""
    caller = e2e_callers.Caller(port, receive_buffer=2048)
    return caller


def stall_in_a_page(caller):
    """From the menu: asks for fifty long words without a stop, then reads no
    more. The door is left waiting for room in the middle of a page."""
    caller.send(b"hiphop\rcx" * 50)


def test_a_connection_lost_while_a_page_streams_ends_the_call():
    with e2e_bbs.SysopBbs(ARGS.build_dir) as bbs:
        caller = stalled_caller(bbs.port)
        e2e_callers.caller_to_menu(caller)
        stall_in_a_page(caller)
        time.sleep(1.0)
        caller.reset()
        bbs.wait_for_text("Connection lost.")
        assert bbs.wait_for_exit() == 0
        bbs.wait_for_log("caller 1: door exited with code 0")


def signal_door(bbs, signal_number):
    pid = e2e_processes.door_pid(bbs.workdir / "nodes")
    sent = time.monotonic()
    os.kill(pid, signal_number)
    bbs.wait_for_log("caller 1: door exited with code 0", timeout=SIGNAL_GRACE)
    assert time.monotonic() - sent <= SIGNAL_GRACE
    assert pid not in e2e_processes.door_pids(bbs.workdir / "nodes")
    return pid


def at_the_menu(caller):
    e2e_callers.caller_to_menu(caller)


def in_a_stalled_page(caller):
    e2e_callers.caller_to_menu(caller)
    stall_in_a_page(caller)
    time.sleep(1.0)


SIGNALS = [
    ("SIGHUP at the menu", signal.SIGHUP, at_the_menu, "Connection lost."),
    ("SIGTERM at the menu", signal.SIGTERM, at_the_menu, None),
    ("SIGHUP in a page", signal.SIGHUP, in_a_stalled_page, "Connection lost."),
    ("SIGTERM in a page", signal.SIGTERM, in_a_stalled_page, None),
]


def test_hangup_and_terminate_end_the_call_in_order():
    for name, signal_number, where, shown in SIGNALS:
        with e2e_bbs.SysopBbs(ARGS.build_dir) as bbs:
            caller = stalled_caller(bbs.port)
            try:
                where(caller)
                try:
                    signal_door(bbs, signal_number)
                except AssertionError as failure:
                    raise AssertionError("%s: %s\n%s" % (name, failure, bbs.log())) from None
                assert "killed" not in bbs.log(), name
                if shown:
                    assert shown in bbs.capture(), "%s:\n%s" % (name, bbs.capture())
                # The terminal is the BBS's again: the door left its screen.
                assert not bbs.alternate_screen(), name
            finally:
                caller.close()
            assert bbs.wait_for_exit() == 0, name


def test_terminate_ends_a_headless_door_in_order():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        pid = e2e_processes.door_pid(bbs.node_dir)
        os.kill(pid, signal.SIGTERM)
        bbs.wait_for_log("caller 1: door exited with code 0", timeout=SIGNAL_GRACE)
        data = caller.recv_until_closed()
        assert e2e.FAREWELL in e2e_callers.to_text(data)
        assert bbs.wait() == 0


def test_interrupt_from_the_terminal_is_ignored():
    with e2e_bbs.SysopBbs(ARGS.build_dir) as bbs:
        caller = e2e_callers.Caller(bbs.port)
        with caller:
            e2e_callers.caller_to_menu(caller)
            pid = e2e_processes.door_pid(bbs.workdir / "nodes")
            os.kill(pid, signal.SIGINT)
            mark = len(caller.data)
            caller.send(b"dog\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
            assert pid in e2e_processes.door_pids(bbs.workdir / "nodes")
            caller.send(b"x")
            e2e_callers.caller_waits_at(caller, MENU, mark)
            caller.send(b"q\r")
            caller.recv_until_closed()
        assert bbs.wait_for_exit() == 0
        assert "caller 1: door exited with code 0" in bbs.log()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
