"""Keys from a telnet caller: Enter in its telnet forms, ESC sequences and the
control keys the door ignores, sent from a raw socket.

Telnet clients send Enter as CR LF or CR NUL; the door must see one Enter.
Where a stray LF or NUL shows is the pause after a word: any key ends it,
so a byte left behind by the Enter that picked the word would end it at
once. The word prompt echoes every character it takes, so a key the door
drops is one that leaves no echo.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
MENU = e2e.MENU_PROMPT + " "
# How long the door is given to show a reaction that must not come.
QUIET = 1.0


def assert_still_paused(caller, what):
    got = caller.recv_for(QUIET)
    assert got == b"", "%s: the pause after the word was followed by %r" % (what, got)
    assert e2e_callers.to_text(caller.data).endswith(e2e.PAUSE_PROMPT), what


def leave_pause(caller, key=b"x"):
    mark = len(caller.data)
    caller.send(key)
    e2e_callers.caller_waits_at(caller, MENU, mark)


def send_parts(caller, parts):
    """Sends each bytes part as its own TCP segment; a number is a pause in
    seconds before the next part."""
    for part in parts:
        if isinstance(part, float):
            time.sleep(part)
        else:
            caller.send(part)


# "dog" and Enter as TCP segments: those sent at once, and those sent only
# once the pause is on screen (the door has surely read the CR alone then).
ENTERS = [
    ("CR LF", [b"dog\r\n"], []),
    ("CR NUL", [b"dog\r\x00"], []),
    ("CR alone", [b"dog\r"], []),
    ("CR and LF 50 ms apart", [b"dog\r", 0.05, b"\n"], []),
    ("CR and NUL 50 ms apart", [b"dog\r", 0.05, b"\x00"], []),
    ("LF once the pause is on screen", [b"dog\r"], [b"\n"]),
    ("NUL once the pause is on screen", [b"dog\r"], [b"\x00"]),
]


def test_enter_as_cr_lf_or_cr_nul_is_one_key():
    for disclaimer_enter in (b"\r\n", b"\r\x00"):
        bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
        with bbs, caller:
            e2e_callers.caller_to_menu(caller, enter=disclaimer_enter)
            for name, at_once, after_pause in ENTERS:
                mark = len(caller.data)
                send_parts(caller, at_once)
                caller.recv_until(lambda d: e2e.PAUSE_PROMPT in e2e_callers.to_text(d[mark:]))
                page = e2e_callers.to_text(caller.data[mark:])
                assert "Where you been?" in page, "%s: no page for dog: %r" % (name, page)
                send_parts(caller, after_pause)
                assert_still_paused(caller, name)
                leave_pause(caller)
            e2e_bbs.end_telnet_call(bbs, caller, b"\r\n")


def test_only_the_one_byte_right_after_cr_is_dropped():
    # An LF or NUL that does not follow a CR is an ordinary key.
    cases = [
        ("second LF", b"dog\r\n", b"\n"),
        ("second NUL", b"dog\r\x00", b"\x00"),
        ("LF after a key after CR", b"dog\r", b"\x1b[A\n"),
    ]
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        for name, word, key in cases:
            mark = len(caller.data)
            caller.send(word)
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
            mark = len(caller.data)
            caller.send(key)
            try:
                e2e_callers.caller_waits_at(caller, MENU, mark, timeout=5)
            except AssertionError as failure:
                raise AssertionError("%s did not end the pause: %s" % (name, failure)) from None
        e2e_bbs.end_telnet_call(bbs, caller, b"\r\n")


# Typed at the empty word prompt (parts as for send_parts), each case ending
# in one letter: that letter is the whole echo.
IGNORED = [
    ("cursor keys", [b"\x1b[A\x1b[B\x1b[C\x1b[D", b"a"], b"A"),
    ("cursor up with the letter in the same segment", [b"\x1b[Ab"], b"B"),
    ("ESC [ and its last byte in separate segments", [b"\x1b[", 0.2, b"A", b"c"], b"C"),
    ("a lone ESC, the letter 200 ms later", [b"\x1b", 0.2, b"d"], b"D"),
    ("Ctrl-C, Ctrl-D, Ctrl-E, Ctrl-R, Ctrl-S, Ctrl-X", [b"\x03\x04\x05\x12\x13\x18e"], b"E"),
    # DEL is Backspace: on the empty prompt it erases nothing.
    ("DEL", [b"\x7ff"], b"F"),
    ("a cursor report typed in late", [b"\x1b[12;5R", b"j"], b"J"),
    ("a cursor report cut into segments", [b"\x1b[12", 0.2, b";5", 0.2, b"R", b"k"], b"K"),
    ("a function key in application mode", [b"\x1bOP\x1b[15~", b"l"], b"L"),
]


def test_escape_sequences_and_control_keys_are_not_typed():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        for name, parts, wanted in IGNORED:
            mark = len(caller.data)
            send_parts(caller, parts)
            caller.recv_until(lambda d: len(d) > mark)
            caller.recv_for(0.5)
            got = caller.data[mark:]
            assert got == wanted, "%s: the word prompt echoed %r, wanted %r" % (name, got, wanted)
            mark = len(caller.data)
            caller.send(b"\r")
            e2e_callers.caller_waits_at(caller, MENU, mark)
        e2e_bbs.end_telnet_call(bbs, caller, b"\r\n")


def test_ignored_keys_do_not_end_the_pause():
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        mark = len(caller.data)
        caller.send(b"dog\r")
        e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
        for name, keys in [("cursor keys", b"\x1b[A\x1b[D"), ("a lone ESC", b"\x1b"),
                           ("control keys", b"\x03\x04\x05\x12\x13\x18"),
                           ("a cursor report", b"\x1b[24;80R")]:
            caller.send(keys)
            assert_still_paused(caller, name)
        leave_pause(caller)
        e2e_bbs.end_telnet_call(bbs, caller, b"\r\n")


def test_del_is_backspace_at_the_word_prompt():
    # The Backspace of the xterm family, PuTTY and inetutils telnet.
    bbs, caller = e2e_bbs.telnet_call(ARGS.build_dir)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        mark = len(caller.data)
        caller.send(b"dox\x7fg\r\x00")
        e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
        page = e2e_callers.to_text(caller.data[mark:])
        assert "DOX\b \bG" in page, page
        assert "Where you been?" in page, page
        assert_still_paused(caller, "dox DEL g")
        leave_pause(caller)
        e2e_bbs.end_telnet_call(bbs, caller, b"\r\n")


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
