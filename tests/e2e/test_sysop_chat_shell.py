"""The sysop's chat and shell, as the sysop and a telnet caller see them.

The test BBS runs in tmux, so its terminal is the door's local console; the
caller is a raw socket whose every send goes out at once.
"""

import os
import re
import shutil
import socket
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
# Light blue (9) and light cyan (11) as the terminal numbers them: bright
# blue and bright cyan of the ANSI order.
SYSOP, CALLER = 12, 14
SENTENCE = ("the quick brown fox jumps over the lazy dog and then keeps on running to the"
            " riverbank")
SHELL_PROMPT = "e2e-shell$ "
SHELLED = "* Sysop has shelled to the OS..."
RETURNED = "* Sysop has returned from shell..."


def connect(sysop):
    caller = e2e_callers.Caller(sysop.port)
    caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return caller


def at_menu(sysop, caller):
    e2e_callers.caller_to_menu(caller)
    return sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT,
                                 what="the menu on the sysop's screen")


def colours_of(cells, text):
    """The PC foreground colours of the first occurrence of text on the screen."""
    for row in cells:
        line = "".join(cell.char for cell in row)
        at = line.find(text)
        if at >= 0:
            return {cell.pc_fg() for cell in row[at:at + len(text)]}
    raise AssertionError("%r is not on the screen" % text)


def since(caller, mark):
    return e2e_callers.to_text(caller.data[mark:])


def finish(sysop, caller):
    caller.send(b"q\r")
    assert e2e.FAREWELL in e2e_callers.to_text(caller.recv_until_closed())
    assert sysop.wait_for_exit() == 0
    assert "caller 1: door exited with code 0" in sysop.log(), sysop.log()


def test_chat_on_both_screens():
    with e2e_bbs.SysopBbs(ARGS.build_dir) as sysop, connect(sysop) as caller:
        at_menu(sysop, caller)
        sysop.send_keys("M-c")
        caller.recv_text("Chat mode engaged...")
        sysop.wait_for_text("Chat mode engaged...")

        # The sysop's line, then the caller's, each in its own colour.
        sysop.type("hello caller")
        sysop.send_keys("Enter")
        caller.recv_text("hello caller\r\n")
        sysop.wait_for_text("hello caller")
        mark = len(caller.data)
        caller.send(b"hi sysop\r")
        caller.recv_text("hi sysop\r\n")
        sysop.wait_for_text("hi sysop")
        assert b"\x1b[1;36m" in caller.data[mark:], caller.data[mark:]
        cells = sysop.cells()
        assert colours_of(cells, "hello caller") == {SYSOP}, colours_of(cells, "hello caller")
        assert colours_of(cells, "hi sysop") == {CALLER}, colours_of(cells, "hi sysop")

        # A sentence past column 78: the unfinished word goes to the next line.
        mark = len(caller.data)
        caller.send(SENTENCE.encode() + b"\r")
        rows = sysop.wait_for_screen(
            lambda rows: any(r == SENTENCE[:76] and n == "riverbank" for r, n in zip(rows, rows[1:])),
            what="the sentence wrapped at the word")
        caller.recv_until(lambda d: b"\x08 \x08\x08 \x08\r\nri" in d[mark:])

        # The caller's lone ESC ends the chat; the menu's prompt goes on.
        caller.send(b"\x1b")
        caller.recv_text("Chat mode complete...")
        sysop.wait_for_text("Chat mode complete...")
        caller.send(b"dog\r")
        caller.recv_text(e2e.PAUSE_PROMPT)
        sysop.wait_for_text(e2e.PAUSE_PROMPT)

        # A second chat at the pause, ended by the sysop's ESC.
        mark = len(caller.data)
        sysop.send_keys("M-c")
        caller.recv_text("Chat mode engaged...")
        sysop.type("bye now")
        caller.recv_text("bye now")
        sysop.send_keys("Escape")
        caller.recv_until(lambda d: "Chat mode complete..." in since(caller, mark))
        sysop.wait_for_screen(
            lambda rows: any(r == "bye now" and n == "Chat mode complete..."
                             for r, n in zip(rows, rows[1:])), what="the second chat's end")
        caller.send(b"\r")
        e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", len(caller.data))
        finish(sysop, caller)


def test_shell_comes_back_to_the_same_screen():
    workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-shell-"))
    listing = workdir / "fds"
    env = {"COMSPEC": "/bin/sh", "PS1": SHELL_PROMPT}
    try:
        with e2e_bbs.SysopBbs(ARGS.build_dir, env=env) as sysop, connect(sysop) as caller:
            at_menu(sysop, caller)
            before_rows = sysop.rows()
            before_cells = sysop.cells()
            before_cursor = sysop.cursor()
            assert before_cursor == (len(e2e.MENU_PROMPT) + 2, 20), before_cursor
            mark = len(caller.data)

            sysop.send_keys("M-j")
            sysop.wait_for_text(SHELL_PROMPT.strip())
            rows = sysop.rows()
            assert rows[0] == 'Type "EXIT" to return to door...', rows[:3]
            caller.recv_until(lambda d: since(caller, mark).endswith(SHELLED + "\r\n"))
            # A key the caller types now waits for the door's return.
            caller.send(b"x")
            sysop.type("ls -l /proc/self/fd > %s; echo listing-done" % listing)
            sysop.send_keys("Enter")
            sysop.wait_for_text(r"(?m)^listing-done$", regex=True)
            fds = listing.read_text()
            assert "/dev/" in fds, fds
            assert "socket:" not in fds, "the shell has a socket:\n" + fds
            assert since(caller, mark) == "\r\n" + SHELLED + "\r\n", since(caller, mark)

            sysop.type("exit")
            sysop.send_keys("Enter")
            caller.recv_until(lambda d: since(caller, mark).endswith("X"))
            assert since(caller, mark) == "\r\n%s\r\n%s\r\nX" % (SHELLED, RETURNED), \
                since(caller, mark)
            rows = sysop.wait_for_screen(lambda rows: rows[22] == "X", what="the door back")
            after_cells = sysop.cells()
            assert rows[:20] == before_rows[:20], "\n".join(rows)
            assert after_cells[:20] == before_cells[:20], "the colours changed"
            assert rows[20:22] == [SHELLED, RETURNED], rows[20:23]
            before_status, after_status = e2e.caller_status(before_rows[24]), \
                e2e.caller_status(rows[24])
            assert after_status and after_status[:2] == before_status[:2], rows[24]
            assert sysop.cursor() == (2, 23), sysop.cursor()
            caller.send(b"\x08")  # the X goes again, so that Q alone quits
            finish(sysop, caller)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_no_interpreter_gives_both_messages_at_once():
    with e2e_bbs.SysopBbs(ARGS.build_dir, env={"COMSPEC": "/nonexistent/shell"}) as sysop, \
            connect(sysop) as caller:
        at_menu(sysop, caller)
        mark = len(caller.data)
        sysop.send_keys("M-j")
        caller.recv_until(lambda d: since(caller, mark).endswith(RETURNED + "\r\n"))
        assert since(caller, mark) == "\r\n%s\r\n%s\r\n" % (SHELLED, RETURNED), since(caller, mark)
        rows = sysop.wait_for_screen(lambda rows: rows[20:22] == [SHELLED, RETURNED],
                                     what="both messages on the sysop's screen")
        assert rows[19] == e2e.MENU_PROMPT, rows[19]
        finish(sysop, caller)


if __name__ == "__main__":
    # Without tmux every test fails at once, saying so (e2e_console.Tmux).
    e2e.run_tests(globals(), ARGS)
