"""slangor.exe on the sysop's console under Wine, started from a shell in
tmux: the local login, the status line on row 25, the sysop's Alt keys
reaching the hotkeys, and "q" ending the game with exit code 0."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
# Wine starts slowly, and more so on a loaded machine.
SLOW = 90


def door():
    run = ARGS.source_dir / "scripts" / "wine-run.sh"
    return e2e_console.DoorShell(["bash", run, ARGS.build_dir / "wineprefix",
                                  ARGS.build_dir / "slangor.exe", "-L"])


def to_menu(shell, name):
    shell.wait_for_text("Enter your name:", timeout=SLOW)
    shell.type(name)
    shell.send_keys("Enter")
    shell.wait_for_text("(Y/N)", timeout=SLOW)
    shell.send_keys("Enter")
    return shell.wait_for_screen(lambda rows: "Win32 version" in rows[2]
                                 and rows[19].startswith(e2e.MENU_PROMPT), SLOW, "the Win32 menu")


def minutes_shown(shell):
    """The minutes left on the caller status line once the door has drawn it
    afresh (a minute's refresh may be due)."""
    rows = shell.wait_for_screen(lambda r: e2e.caller_status(r[24]) is not None, SLOW,
                                 "the caller status line")
    time.sleep(1.5)
    return e2e.caller_status(shell.rows()[24])[2]


def test_status_line_hotkeys_and_quit():
    with door() as shell:
        to_menu(shell, "Wine Walt")
        rows = shell.wait_for_screen(lambda r: e2e.caller_status(r[24]) is not None, SLOW,
                                     "the caller status line")
        assert e2e.caller_status(rows[24]) == ("Wine Walt", "LOCAL", 999), rows[24]
        shell.send_keys("M-z")
        shell.wait_for_screen(lambda r: r[24] == e2e.HOTKEY_STATUS, SLOW, "the hotkey line")
        shell.send_keys("M-z")
        shell.wait_for_screen(lambda r: e2e.caller_status(r[24]) is not None, SLOW,
                              "the caller line again")
        # Alt-= and Alt-minus are the hotkeys 131 and 130: one minute more, one less.
        # The minutes fall at each change of the clock's minute, so the keys
        # go early in a minute, from the time the status line shows then.
        second = time.localtime().tm_sec
        if second > 40:
            time.sleep(61 - second)
        left = minutes_shown(shell)
        shell.send_keys("M-=")
        shell.wait_for_screen(lambda r: (e2e.caller_status(r[24]) or (0, 0, 0))[2] == left + 1,
                              SLOW, "%d minutes after Alt-=" % (left + 1))
        shell.send_keys("M--")
        shell.send_keys("M--")
        shell.wait_for_screen(lambda r: (e2e.caller_status(r[24]) or (0, 0, 0))[2] == left - 1,
                              SLOW, "%d minutes after Alt-minus twice" % (left - 1))
        shell.type("q")
        shell.send_keys("Enter")
        assert shell.wait_for_program_exit(SLOW) == 0


def test_usage_lines_without_an_argument():
    run = ARGS.source_dir / "scripts" / "wine-run.sh"
    with e2e_console.DoorShell(["bash", run, ARGS.build_dir / "wineprefix",
                                ARGS.build_dir / "slangor.exe"]) as shell:
        assert shell.wait_for_program_exit(SLOW) == 0
        text = shell.capture()
        assert "Example : slangor C:\\BBS\\DOOR32.SYS" in text, text
        assert "Local mode: slangor -L" in text, text


if __name__ == "__main__":
    e2e.run_tests(globals())
