"""The telnet bytes between a caller and the door, read off a raw socket.

The test BBS never speaks telnet itself, so every command seen here is the
door's. The door opens with WILL ECHO and WILL BINARY, answers DO and DONT that
ask for a change (never a request for the state an option is in already,
nor the caller's answer to its own offer), refuses the caller's own offers
(WILL) with DONT but for BINARY, and takes every command and
subnegotiation out of what the caller sends, also when the network cuts it. What the door kept as data shows up as the
echo at the word prompt (upper case, printable characters only) or as the
key that ends the pause after a word.

No text of the door holds a byte 255, so its doubling on the way out cannot
be provoked from here; the channel's unit tests cover it.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
from e2e_callers import IAC, WILL, WONT, DO, DONT  # noqa: E402

ARGS = e2e.parse_args()
NOP, SB, SE = 241, 250, 240
MENU = e2e.MENU_PROMPT + " "
# How long the door is given to show a reaction that must not come.
QUIET = 0.7


def commands_in(data):
    """The three-byte option commands in data, in order, as one bytes object."""
    return b"".join(re.findall(rb"\xff[\xfb-\xfe].", data, re.S))


def test_opening_is_will_echo_then_will_binary():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        data = caller.recv_until(lambda d: len(d) >= 6)
        assert data[:6] == e2e_callers.TELNET_OPENING, data[:6].hex(" ")
        e2e_callers.caller_to_menu(caller)
        # Nothing of the greeting, disclaimer, intro or menu is a command.
        assert IAC not in caller.data[6:], caller.data[6:].hex(" ")
        e2e_bbs.end_telnet_call(bbs, caller)


# Sent to the door waiting at its empty word prompt, in this order (each
# request finds the option as the ones before left it); the answer must be
# the next bytes to arrive, and nothing else. The door offered echo and
# binary at the opening, and this caller has not answered the offers yet.
REQUESTS = [
    ("DO ECHO accepts the offer: no answer", [IAC, DO, 1], []),
    ("DO ECHO again: in force already", [IAC, DO, 1], []),
    ("DONT BINARY declines the offer: no answer", [IAC, DONT, 0], []),
    ("DO BINARY asks anew and is agreed", [IAC, DO, 0], [IAC, WILL, 0]),
    ("DONT BINARY now is a stop, agreed with WONT", [IAC, DONT, 0], [IAC, WONT, 0]),
    ("DONT ECHO likewise", [IAC, DONT, 1], [IAC, WONT, 1]),
    ("DO SUPPRESS-GO-AHEAD is accepted: the door sends no GA", [IAC, DO, 3], [IAC, WILL, 3]),
    ("DO SUPPRESS-GO-AHEAD again: in force already", [IAC, DO, 3], []),
    ("DONT NAWS: off already, no answer", [IAC, DONT, 31], []),
    ("DO option 255 is refused, not taken for an IAC", [IAC, DO, 255], [IAC, WONT, 255]),
    ("three requests in one segment, answered in order",
     [IAC, DO, 24, IAC, DO, 1, IAC, DO, 5], [IAC, WONT, 24, IAC, WILL, 1, IAC, WONT, 5]),
    ("the caller's WILL NAWS is refused", [IAC, WILL, 31], [IAC, DONT, 31]),
    ("the caller's WILL TTYPE is refused", [IAC, WILL, 24], [IAC, DONT, 24]),
    ("the caller's WILL NEW-ENVIRON is refused", [IAC, WILL, 39], [IAC, DONT, 39]),
    ("the caller's WONT NAWS after that: off already, no answer", [IAC, WONT, 31], []),
    ("the caller's WONT ECHO: off already, no answer", [IAC, WONT, 1], []),
]


def test_do_and_dont_are_answered():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        for name, request, answer in REQUESTS:
            mark = len(caller.data)
            caller.send(bytes(request))
            if answer:
                caller.recv_until(lambda d: len(d) >= mark + len(answer))
            caller.recv_for(QUIET)
            got = caller.data[mark:]
            assert got == bytes(answer), "%s: got %s, wanted %s" % (
                name, got.hex(" "), bytes(answer).hex(" "))
        e2e_bbs.end_telnet_call(bbs, caller)


# What the caller types at the word prompt, as TCP segments, each with the
# echo that must come back before the next is sent (so the door has surely
# received it alone); then the echo and the answers of the whole case. None
# of the echoes is a word of the menu, so Enter after each brings the menu
# back.
TYPED = [
    ("WILL takes a letter for option with it",
     [(bytes([IAC, WILL]) + b"ab", b"B")], b"B", bytes([IAC, DONT, ord("a")])),
    ("WONT likewise", [(bytes([IAC, WONT]) + b"bc", b"C")], b"C", b""),
    ("a subnegotiation goes whole",
     [(b"a" + bytes([IAC, SB]) + b"\x18\x00xterm" + bytes([IAC, SE]) + b"c", b"AC")], b"AC", b""),
    ("NOP between two letters", [(b"d" + bytes([IAC, NOP]) + b"o", b"DO")], b"DO", b""),
    ("IAC IAC is one 255, which the prompt refuses",
     [(b"a" + bytes([IAC, IAC]) + b"b", b"AB")], b"AB", b""),
    ("DO between two letters", [(b"d" + bytes([IAC, DO, 6]) + b"x", b"DX")], b"DX",
     bytes([IAC, WONT, 6])),
    ("cut after IAC, DO follows",
     [(b"a" + bytes([IAC]), b"A"), (bytes([DO, 7]) + b"b", b"B")], b"AB",
     bytes([IAC, WONT, 7])),
    ("cut after IAC DO, the option follows",
     [(b"a" + bytes([IAC, DO]), b"A"), (bytes([3]) + b"b", b"B")], b"AB",
     bytes([IAC, WILL, 3])),
    ("cut between the two halves of IAC IAC",
     [(b"a" + bytes([IAC]), b"A"), (bytes([IAC]) + b"b", b"B")], b"AB", b""),
    ("cut after IAC, NOP follows",
     [(b"a" + bytes([IAC]), b"A"), (bytes([NOP]) + b"b", b"B")], b"AB", b""),
    ("cut after IAC and after WILL, the option and a letter follow",
     [(b"a" + bytes([IAC]), b"A"), (bytes([WILL]), b""), (b"cd", b"D")], b"AD",
     bytes([IAC, DONT, ord("c")])),
]


def test_commands_are_taken_out_of_what_the_caller_types():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        for name, segments, echo, answers in TYPED:
            mark = len(caller.data)
            for segment, segment_echo in segments:
                before = len(caller.data)
                caller.send(segment)
                if segment_echo:
                    caller.recv_until(
                        lambda d: segment_echo in e2e_callers.strip_telnet(d[before:]))
                else:
                    time.sleep(0.3)
            caller.recv_for(QUIET)
            got = caller.data[mark:]
            assert e2e_callers.strip_telnet(got) == echo, "%s: echo %r, wanted %r" % (
                name, e2e_callers.strip_telnet(got), echo)
            assert commands_in(got) == answers, "%s: answers %s, wanted %s" % (
                name, commands_in(got).hex(" "), answers.hex(" "))
            # Enter sends the word that is no word: the menu comes back.
            mark = len(caller.data)
            caller.send(b"\r")
            e2e_callers.caller_waits_at(caller, MENU, mark)
        e2e_bbs.end_telnet_call(bbs, caller)


def at_pause(caller):
    mark = len(caller.data)
    caller.send(b"dog\r")
    e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)


# Sent, as segments, to the door at the pause after a word: a command is no
# key and leaves the pause in place; IAC IAC is the key 255 and ends it.
AT_PAUSE = [
    ("NOP", [bytes([IAC, NOP])], b"", False),
    ("WILL with Ctrl-X (a key the door drops) for option", [bytes([IAC, WILL, 0x18])],
     bytes([IAC, DONT, 0x18]), False),
    ("DO cut in three", [bytes([IAC]), bytes([DO]), bytes([9])],
     bytes([IAC, WONT, 9]), False),
    ("a lone IAC at the end of a segment waits for its command", [bytes([IAC])], b"", False),
    ("and IAC next is the 255 it was the first half of", [bytes([IAC])], b"", True),
    ("IAC IAC in one segment", [bytes([IAC, IAC])], b"", True),
]


def test_doubled_255_is_a_key_and_commands_are_not():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        at_pause(caller)
        for name, segments, answers, ends_pause in AT_PAUSE:
            mark = len(caller.data)
            for segment in segments:
                caller.send(segment)
                time.sleep(0.3)
            if ends_pause:
                e2e_callers.caller_waits_at(caller, MENU, mark)
                at_pause(caller)
                continue
            caller.recv_for(QUIET)
            got = caller.data[mark:]
            assert got == answers, "%s: the pause prompt got %r, wanted %r" % (
                name, got, answers)
        mark = len(caller.data)
        caller.send(b"x")
        e2e_callers.caller_waits_at(caller, MENU, mark)
        e2e_bbs.end_telnet_call(bbs, caller)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
