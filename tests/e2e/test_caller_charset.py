"""The caller's character set, as the sysop chooses it with SLANGOR_CHARSET
(here through the test BBS's --charset).

With auto the door asks the caller's terminal after the opening: ESC[6n, the
middle dot U+00B7 in UTF-8 (C2 B7), ESC[6n again, and erases what it drew. A
terminal that answers one column apart reads UTF-8; two apart, eight-bit;
one that never answers is taken as code page 437 after a bounded wait. The
door's local console never sees the probe. Then the system's telnet client
in a UTF-8 tmux pane, with the door in UTF-8 mode and no luit, shows the
pause prompt's dots as middle dots.
"""

import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402
import test_telnet_keys as keys  # noqa: E402  (keys sent in segments)

ARGS = e2e.parse_args()
TELNET = "/usr/bin/telnet"
PROBE = b"\x1b[s\x1b[6n\xc2\xb7\x1b[6n\x1b[u  \x1b[u"
PAUSE_UTF8 = "\u00b7pause\u00b7".encode("utf-8")
PAUSE_CP437 = "\u00b7pause\u00b7".encode("cp437")
DISCLAIMER_LINE = b"Do you accept these terms and want to continue?"


def plain(data):
    """The bytes without their colour and cursor sequences, telnet removed."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", e2e_callers.strip_telnet(data))


def charset_call(charset):
    bbs = e2e_bbs.Bbs(ARGS.build_dir, e2e.program(ARGS.build_dir, "slangor"),
                      args=("--charset", charset), once=True)
    caller = e2e_callers.Caller(bbs.port)
    return bbs, caller


def to_the_pause(caller, mark):
    """From the disclaimer's question on: accept, ask for a word, wait at its
    pause; returns the bytes since mark."""
    caller.recv_until(lambda d: d.rstrip().endswith(b"Y") and DISCLAIMER_LINE in d[mark:])
    menu = len(caller.data)
    caller.send(b"\r")
    e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", menu)
    caller.send(b"dog\r")
    caller.recv_until(lambda d: PAUSE_UTF8 in plain(d[mark:]) or PAUSE_CP437 in plain(d[mark:]))
    return plain(caller.data[mark:])


# The answers of each kind of terminal to the two questions.
ANSWERS = [
    ("a UTF-8 terminal: one column", b"\x1b[3;1R\x1b[3;2R", PAUSE_UTF8, PAUSE_CP437),
    ("an eight-bit terminal: two columns", b"\x1b[3;1R\x1b[3;3R", PAUSE_CP437, PAUSE_UTF8),
]


def test_the_answer_chooses_the_character_set():
    for name, answer, pause, not_pause in ANSWERS:
        bbs, caller = charset_call("auto")
        with bbs, caller:
            caller.recv_until(lambda d: d.startswith(e2e_callers.TELNET_OPENING + PROBE))
            # Nothing of the door before the questions are answered.
            time.sleep(0.3)
            assert caller.data == e2e_callers.TELNET_OPENING + PROBE, "%s: %r" % (name, caller.data)
            caller.send(answer)
            mark = len(caller.data)
            data = to_the_pause(caller, mark)
            assert pause in data and not_pause not in data, "%s: %r" % (name, data[-200:])
            # The probe went out once, and the answers reached no prompt.
            assert caller.data.count(b"\x1b[6n") == 2, name
            menu = len(caller.data)
            caller.send(b"x")
            e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", menu)
            e2e_bbs.end_telnet_call(bbs, caller)


def test_a_terminal_that_never_answers_gets_code_page_437_after_the_wait():
    bbs, caller = charset_call("auto")
    with bbs, caller:
        caller.recv_until(lambda d: d.startswith(e2e_callers.TELNET_OPENING + PROBE))
        asked = time.monotonic()
        caller.recv_until(lambda d: DISCLAIMER_LINE in d)
        waited = time.monotonic() - asked
        # Bounded at 1.5 s; generous either way for a busy machine.
        assert 1.0 <= waited <= 10.0, waited
        data = to_the_pause(caller, len(e2e_callers.TELNET_OPENING + PROBE))
        assert PAUSE_CP437 in data and PAUSE_UTF8 not in data, data[-200:]
        menu = len(caller.data)
        caller.send(b"x")
        e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", menu)
        e2e_bbs.end_telnet_call(bbs, caller)


def probed_call():
    """A call with the probe under way: the questions are out, unanswered."""
    bbs, caller = charset_call("auto")
    caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    caller.recv_until(lambda d: d.startswith(e2e_callers.TELNET_OPENING + PROBE))
    return bbs, caller


# What the caller types before, between or after the terminal's two answers
# (parts as for send_parts): his keys, the answers taken out.
DECLINED_DURING_THE_PROBE = [
    ("N before the reports", [b"N\x1b[3;1R\x1b[3;2R"]),
    ("N before the reports, apart", [b"N", 0.1, b"\x1b[3;1R", 0.1, b"\x1b[3;2R"]),
    ("N between the reports", [b"\x1b[3;1R", 0.1, b"N", 0.1, b"\x1b[3;2R"]),
]


def test_a_key_typed_during_the_probe_answers_the_disclaimer():
    for name, parts in DECLINED_DURING_THE_PROBE:
        bbs, caller = probed_call()
        with bbs, caller:
            keys.send_parts(caller, parts)
            data = caller.recv_until_closed()
            text = e2e_callers.to_text(data)
            assert "Peace out!" in text and e2e.FAREWELL in text, "%s: %r" % (name, text[-300:])
            assert bbs.wait() == 0, name
            assert "caller 1: door exited with code 0" in bbs.log(), name


def test_keys_typed_around_the_reports_reach_the_game_in_order():
    # Enter for the disclaimer and "do" before the last report, "g" and
    # Enter after it: the word DOG.
    bbs, caller = probed_call()
    with bbs, caller:
        keys.send_parts(caller, [b"\rd", 0.1, b"\x1b[3;1Ro", 0.1, b"\x1b[3;2Rg\r"])
        caller.recv_until(lambda d: PAUSE_UTF8 in plain(d))
        text = e2e.strip_ansi(e2e_callers.strip_telnet(caller.data).decode("utf-8", "replace"))
        prompt = text.rfind(e2e.MENU_PROMPT + " ")
        assert prompt >= 0, text
        typed = text[prompt + len(e2e.MENU_PROMPT) + 1:]
        assert typed.startswith("DOG\r\n") and "Where you been?" in typed, typed[:200]
        mark = len(caller.data)
        caller.send(b"x")
        e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)
        e2e_bbs.end_telnet_call(bbs, caller)


def test_a_late_report_at_the_word_prompt_leaves_no_trace():
    bbs, caller = probed_call()
    with bbs, caller:
        # No answer within the wait: the disclaimer comes, then the menu.
        caller.recv_until(lambda d: DISCLAIMER_LINE in d)
        e2e_callers.caller_to_menu(caller)
        mark = len(caller.data)
        keys.send_parts(caller, [b"\x1b[12;5R", 0.1, b"dog\r"])
        caller.recv_until(lambda d: e2e.PAUSE_PROMPT in e2e_callers.to_text(d[mark:]))
        typed = e2e_callers.to_text(caller.data[mark:])
        assert typed.startswith("DOG\r\n") and "Where you been?" in typed, typed[:200]
        mark = len(caller.data)
        caller.send(b"x")
        e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)
        e2e_bbs.end_telnet_call(bbs, caller)


# Answers one column apart, but with numbers no screen has.
ABSURD_ANSWERS = [
    ("rows of eleven digits", b"\x1b[99999999999;1R\x1b[99999999999;2R"),
    ("columns 999998 and 999999", b"\x1b[3;999998R\x1b[3;999999R"),
]


def test_absurd_reports_mean_code_page_437():
    for name, answer in ABSURD_ANSWERS:
        bbs, caller = probed_call()
        with bbs, caller:
            caller.send(answer)
            data = to_the_pause(caller, len(e2e_callers.TELNET_OPENING + PROBE))
            assert PAUSE_CP437 in data and PAUSE_UTF8 not in data, "%s: %r" % (name, data[-200:])
            # The answers were the terminal's: no key of them at the prompts.
            assert b"999" not in data, name
            mark = len(caller.data)
            caller.send(b"x")
            e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)
            e2e_bbs.end_telnet_call(bbs, caller)


def test_the_probe_never_shows_on_the_sysops_console():
    with e2e_bbs.SysopBbs(ARGS.build_dir, args=("--charset", "auto")) as sysop:
        caller = e2e_callers.Caller(sysop.port)
        with caller:
            caller.recv_until(lambda d: d.startswith(e2e_callers.TELNET_OPENING + PROBE))
            # During the wait, and after it: no trace of the dot, drawn as
            # one character or as two.
            screens = [sysop.capture()]
            caller.recv_until(lambda d: DISCLAIMER_LINE in d)
            sysop.wait_for_text("Do you accept these terms")
            screens.append(sysop.capture())
            for screen in screens:
                for trace in ("\u00b7", "\u252c\u2556", "\u00c2"):
                    assert trace not in screen, screen
            caller.send(b"n")
            caller.recv_until_closed()
        assert sysop.wait_for_exit() == 0


def test_telnet_in_a_utf8_terminal_shows_the_pause_dots():
    if not os.access(TELNET, os.X_OK):
        raise AssertionError("%s is not installed" % TELNET)
    for charset in ("utf8", "auto"):
        # Character mode, as a BBS logs a caller in: the terminal's answers
        # to the probe go out as they come, never held for an Enter.
        with e2e_bbs.SysopBbs(ARGS.build_dir, args=("--charset", charset),
                              negotiate=True) as sysop, \
                e2e_console.DoorShell(["env", "LC_ALL=C.UTF-8", TELNET, "127.0.0.1",
                                       sysop.port]) as caller:
            caller.wait_for_text("Do you accept these terms")
            rows = caller.rows()
            # Cleared: the disclaimer starts at the top, and the client's
            # own lines are gone.
            assert not any("Trying" in row or "Escape character" in row for row in rows), rows
            caller.send_keys("Enter")
            caller.wait_for_screen(lambda rows: any(r.rstrip() == e2e.MENU_PROMPT for r in rows),
                                   what="the menu (%s)" % charset)
            caller.type("dog")
            caller.send_keys("Enter")
            rows = caller.wait_for_screen(
                lambda rows: any("pause" in r for r in rows), what="the pause (%s)" % charset)
            text = "\n".join(rows)
            assert e2e.PAUSE_PROMPT in text, "%s:\n%s" % (charset, text)
            assert "\ufffd" not in text, text
            caller.send_keys("Enter")
            caller.type("q")
            caller.send_keys("Enter")
            caller.wait_for_text("Connection closed by foreign host.")
            assert sysop.wait_for_exit() == 0


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
