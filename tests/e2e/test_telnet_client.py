"""A whole call with the system's own telnet client.

Two tmux sessions: in one the test BBS, whose terminal is the door's local
console as the sysop sees it; in the other /usr/bin/telnet, the caller.
Started without the BBS's login negotiation, the client agrees to the door's
WILL ECHO and WILL BINARY, stays in line mode (nothing is sent before Enter)
and sends Enter as CR LF. With it, as a BBS logs a caller in, the client is
in character mode from the first key.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
TELNET = "/usr/bin/telnet"
SECTIONS = e2e.screen_sections(ARGS.source_dir / "data" / "sl-scr.1")
DISCLAIMER_LINE = "Do you accept these terms and want to continue? (Y/N)"
MENU_WORDS = ["frontin", "dog", "hoe", "hiphop", "drive-by", "pops"]
MAGENTA = 13  # light magenta, |13, the colour of the menu's words


def last_text_row(rows):
    filled = [row for row in rows if row.strip()]
    return filled[-1] if filled else ""


def word_cells(cells, word):
    """The cells of the first whole occurrence of word on the screen."""
    for row in cells:
        text = "".join(cell.char for cell in row)
        match = re.search(r"(?<!\S)%s(?!\S)" % re.escape(word), text)
        if match:
            return row[match.start():match.end()]
    raise AssertionError("%r is not on the screen" % word)


def assert_menu_in_colour(cells, who):
    for word in MENU_WORDS:
        colours = {cell.pc_fg() for cell in word_cells(cells, word)}
        assert colours == {MAGENTA}, "%s: %r is drawn in colours %r" % (who, word, colours)


def test_a_call_with_the_telnet_client():
    if not os.access(TELNET, os.X_OK):
        raise AssertionError("%s is not installed" % TELNET)
    with e2e_bbs.SysopBbs(ARGS.build_dir) as sysop, \
            e2e_console.DoorShell([TELNET, "127.0.0.1", sysop.port]) as caller:
        page = SECTIONS["DOG"]
        # The disclaimer, on both screens.
        caller.wait_for_text(DISCLAIMER_LINE)
        sysop.wait_for_screen(lambda rows: DISCLAIMER_LINE in "\n".join(rows),
                              what="the disclaimer on the sysop's screen")
        for line in SECTIONS["DISCLAIMER"][1:3]:
            assert line in caller.capture(), "caller: no %r" % line
        caller.send_keys("Enter")

        # The menu, in colour, and the status line on the sysop's row 25.
        caller.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                               what="the menu's prompt")
        assert_menu_in_colour(caller.cells(), "caller")
        rows = sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT,
                                     what="the menu on the sysop's screen")
        assert "SLaNgOR DOOR" in rows[0], rows[0]
        assert_menu_in_colour(sysop.cells(), "sysop")
        status = e2e.caller_status(rows[24])
        assert status is not None and status[:2] == ("tester", "TELNET"), rows[24]

        # A word's page, held at the pause until the next key.
        caller.type("dog")
        caller.send_keys("Enter")
        rows = caller.wait_for_screen(
            lambda rows: "pause" in last_text_row(rows)
            and page[-1] in "\n".join(rows), what="the page of dog and its pause")
        text = "\n".join(rows)
        for line in page[1:]:
            assert line in text, "caller: no %r in the page" % line
        assert "Q = QUIT : DOG" in text, text
        sysop_rows = sysop.wait_for_screen(
            lambda rows: e2e.PAUSE_PROMPT in "\n".join(rows), what="the pause on the sysop's screen")
        for line in page[1:]:
            assert line in "\n".join(sysop_rows), "sysop: no %r in the page" % line
        assert e2e.caller_status(sysop_rows[24])[1] == "TELNET", sysop_rows[24]
        time.sleep(1.0)
        assert caller.rows() == rows, "the pause did not wait:\n%s" % caller.capture()
        caller.send_keys("Enter")
        caller.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                               what="the menu after the pause")

        # Quitting: the outro, then the BBS's own farewell on the same socket.
        caller.type("q")
        caller.send_keys("Enter")
        caller.wait_for_text("Connection closed by foreign host.")
        text = caller.capture()
        outro_end = text.find(SECTIONS["OUTRO"][-1])
        farewell = text.find(e2e.FAREWELL)
        assert 0 <= outro_end < farewell, "no farewell after the outro:\n%s" % text
        assert farewell < text.find("Connection closed by foreign host."), text

        assert sysop.wait_for_exit() == 0
        log = sysop.log()
        assert "caller 1: door exited with code 0" in log, log
        assert "caller 1: disconnected" in log, log


def test_character_mode_from_the_first_key():
    if not os.access(TELNET, os.X_OK):
        raise AssertionError("%s is not installed" % TELNET)
    with e2e_bbs.SysopBbs(ARGS.build_dir, negotiate=True) as sysop, \
            e2e_console.DoorShell([TELNET, "127.0.0.1", sysop.port]) as caller:
        caller.wait_for_text(DISCLAIMER_LINE)
        # "y" alone, no Enter: in line mode the client would hold it back.
        caller.type("y")
        caller.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                               what="the menu after a lone y")
        # Each key reaches the door as it is typed, and the door's echo is
        # the only one: the prompt shows the word once, nothing before it.
        caller.type("do")
        caller.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT + " DO",
                               what="the door's echo of d and o before Enter")
        sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT + " DO",
                              what="d and o on the sysop's screen")
        caller.type("g")
        caller.send_keys("Enter")
        caller.wait_for_screen(lambda rows: "pause" in last_text_row(rows),
                               what="the page of dog and its pause")
        # One key, no Enter, leaves the pause.
        caller.type("x")
        caller.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                               what="the menu after one key at the pause")
        caller.type("q")
        caller.send_keys("Enter")
        caller.wait_for_text("Connection closed by foreign host.")
        assert sysop.wait_for_exit() == 0
        assert "caller 1: door exited with code 0" in sysop.log(), sysop.log()


if __name__ == "__main__":
    # Without tmux every test fails at once, saying so (e2e_console.Tmux).
    e2e.run_tests(globals(), ARGS)
