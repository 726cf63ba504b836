"""The caller's screen, drawn by a real terminal emulator, is the sysop's.

The test BBS runs in tmux, so its terminal is the door's local console
(80 x 25: the door's window is rows 1-24, row 25 the status line). A raw
socket caller keeps every byte the door sends; with the telnet commands
taken out they go to xterm.js (@xterm/headless, through
tests/e2e/xterm/render.js), an xterm-family terminal of 80 x 24. At the
disclaimer's question, at the menu's empty prompt and at a word page's
pause, in code page 437 and in UTF-8, both screens must agree cell for
cell over rows 1-24: character, foreground and background as the 16 PC
colours.

Before the door's first byte the emulator's screen is already full, as a
BBS leaves it after drawing its own menu: an xterm-family terminal takes a
lone FF as a line feed, so only the door's ESC[2J ESC[H after it clears
that. The test shows it would notice a bare FF: the same bytes with that
clear taken out must differ from the sysop's screen at every moment.
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
XTERM_DIR = ARGS.source_dir / "tests" / "e2e" / "xterm"
RENDER = XTERM_DIR / "render.js"
ROWS, COLS = 24, 80
CLEAR = b"\x0c\x1b[2J\x1b[H"  # the door's clear for an ANSI caller
DISCLAIMER_END = "(Y/N) Y"
PAGE = 2  # the moment of the word's page

# What the BBS drew before it started the door: its menu over the whole
# screen, in colour, the cursor left on the last row.
BBS_SCREEN = (b"\x1b[0;1;36m  Test BBS - main menu\x1b[0m\r\n"
              + b"".join(b"\x1b[0;33m  [%c] \x1b[1;32mMenu line %02d of the BBS\x1b[0m\r\n"
                         % (ord("A") + n, n + 2) for n in range(22))
              + b"\x1b[0;1;37mSelect a door: \x1b[0mS")


def render(data, charset):
    """The emulator's screen after data: (rows of cells, cursor)."""
    result = subprocess.run(["node", str(RENDER), "--charset", charset, "--cols", str(COLS),
                             "--rows", str(ROWS)], input=data, capture_output=True,
                            timeout=e2e.DEFAULT_TIMEOUT * 4)
    assert result.returncode == 0, "render.js failed (%d): %s" % (
        result.returncode, result.stderr.decode("utf-8", "replace"))
    screen = json.loads(result.stdout)
    assert len(screen["cells"]) == ROWS and all(len(r) == COLS for r in screen["cells"]), screen
    return screen["cells"], tuple(screen["cursor"])


def text(data, charset):
    """What the caller reads, in the door's character set for the call."""
    return e2e.strip_ansi(e2e_callers.strip_telnet(data).decode(
        "utf-8" if charset == "utf8" else "cp437", "replace"))


def caller_screen(caller):
    """All the emulator has been given: the BBS's screen, then the door's
    bytes with the telnet commands taken out."""
    return BBS_SCREEN + e2e_callers.strip_telnet(caller.data)


def agree(sysop, data, charset, what):
    """Waits (generously) until the console's rows 1-24 are the screen the
    emulator draws from data; fails with the last difference. Returns the
    console's cells."""
    caller_cells, cursor = render(data, charset)
    last = {}

    def same():
        console = sysop.cells(keep_blanks=True)
        last["console"] = console
        last["found"] = e2e_console.cell_differences(caller_cells, console, ROWS, COLS)
        return console if not last["found"] else None
    try:
        console = e2e.wait_until(same, e2e.DEFAULT_TIMEOUT, what, interval=0.2)
    except AssertionError:
        raise AssertionError(e2e_console.cell_report(what, last["found"], caller_cells,
                                                     last["console"], ROWS)) from None
    # Both cursors where the door left them: after the prompt.
    console_cursor = sysop.cursor()
    assert (cursor[0] + 1, cursor[1] + 1) == console_cursor, "%s: the caller's cursor %r, " \
        "the console's %r" % (what, (cursor[0] + 1, cursor[1] + 1), console_cursor)
    return console


def call(charset):
    """One call through the moments; returns [(what, whether the door cleared
    the screen for it, bytes the emulator got, the console's cells)] and
    checks the call ends well."""
    moments = []
    args = () if charset == "cp437" else ("--charset", charset)
    with e2e_bbs.SysopBbs(ARGS.build_dir, args=args) as sysop, \
            e2e_callers.Caller(sysop.port) as caller:
        what = "%s, the disclaimer" % charset
        # The default answer Y is drawn last, after the question.
        caller.recv_until(lambda d: e2e.DISCLAIMER_QUESTION in text(d, charset)
                          and text(d, charset).endswith("Y"))
        sysop.wait_for_screen(lambda rows: any(r.endswith(DISCLAIMER_END) for r in rows),
                              what=what)
        data = caller_screen(caller)
        moments.append((what, True, data, agree(sysop, data, charset, what)))

        def enter_to_menu(what):
            """Enter takes the door to its menu; the menu's moment is kept."""
            mark = len(caller.data)
            caller.send(b"\r")
            caller.recv_until(lambda d: text(d[mark:], charset).endswith(e2e.MENU_PROMPT + " "))
            sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT
                                  and "SLaNgOR DOOR" in rows[0], what=what)
            data = caller_screen(caller)
            moments.append((what, True, data, agree(sysop, data, charset, what)))

        enter_to_menu("%s, the menu" % charset)

        # The page goes on below the menu's prompt and scrolls the menu up.
        what = "%s, the page of dog" % charset
        mark = len(caller.data)
        caller.send(b"dog\r")
        caller.recv_until(lambda d: text(d[mark:], charset).rstrip().endswith(e2e.PAUSE_PROMPT))
        sysop.wait_for_screen(lambda rows: e2e.PAUSE_PROMPT in "".join(rows[:ROWS]), what=what)
        data = caller_screen(caller)
        moments.append((what, False, data, agree(sysop, data, charset, what)))

        # A key at the pause: the menu again, on a screen cleared of the page.
        enter_to_menu("%s, the menu after the page" % charset)

        caller.send(b"q\r")
        assert e2e.FAREWELL in text(caller.recv_until_closed(), charset)
        assert sysop.wait_for_exit() == 0, sysop.log()
        assert "caller 1: door exited with code 0" in sysop.log(), sysop.log()
    return moments


def check_a_bare_ff_shows(moments, charset):
    """The same bytes with only the FF of each clear: the emulator keeps what
    was on its screen (the BBS's menu, the disclaimer, the page), and the
    comparison says so at every moment the door drew on a cleared screen.
    (The page of a word scrolls the menu up: its 24 rows are the last 24
    lines drawn, with a clear or without.)"""
    checked = 0
    for what, cleared, data, console in moments:
        assert data.count(CLEAR) >= 1, "%s: no clear in the caller's bytes" % what
        if not cleared:
            continue
        bare = data.replace(CLEAR, b"\x0c")
        found = e2e_console.cell_differences(render(bare, charset)[0], console, ROWS, COLS)
        assert found, "%s: with a bare FF the screens still agree" % what
        checked += 1
    assert checked == 3, checked


def check_the_wrong_character_set_shows(moments, charset):
    """The page's bytes read in the other character set: the pause prompt's
    dots (code page 437 FA, UTF-8 C2 B7) come out as other characters."""
    other = "utf8" if charset == "cp437" else "cp437"
    what, _, data, console = moments[PAGE]
    found = e2e_console.cell_differences(render(data, other)[0], console, ROWS, COLS)
    assert any(e2e.PAUSE_PROMPT[0] == theirs[0] for _, _, _, theirs in found), \
        "%s read as %s: %r" % (what, other, found[:5])


def test_the_renderer_reads_code_page_437():
    # Each byte of 128-255 as code page 437 has it (Python's own table),
    # and ESC, CR and LF as controls.
    high = bytes(range(128, 256))
    cells, cursor = render(b"\x1b[31m" + high[:64] + b"\r\n\x1b[0m" + high[64:], "cp437")
    shown = "".join(c["char"] for c in cells[0][:64] + cells[1][:64])
    assert shown == high.decode("cp437"), shown
    assert cells[0][0]["fg"] == 1 and cells[1][0]["fg"] is None, (cells[0][0], cells[1][0])
    assert cursor == (64, 1), cursor
    # And UTF-8 as it is.
    cells, _ = render(high.decode("cp437").encode("utf-8"), "utf8")
    assert "".join(c["char"] for c in cells[0][:80] + cells[1][:48]) == high.decode("cp437")


def test_the_callers_screen_is_the_sysops_in_code_page_437():
    moments = call("cp437")
    check_a_bare_ff_shows(moments, "cp437")
    check_the_wrong_character_set_shows(moments, "cp437")


def test_the_callers_screen_is_the_sysops_in_utf8():
    moments = call("utf8")
    check_a_bare_ff_shows(moments, "utf8")
    check_the_wrong_character_set_shows(moments, "utf8")


if __name__ == "__main__":
    if not (XTERM_DIR / "node_modules" / "@xterm" / "headless").is_dir():
        print("FAIL: %s has no node_modules: run scripts/setup.sh" % XTERM_DIR)
        sys.exit(1)
    e2e.run_tests(globals(), ARGS)
