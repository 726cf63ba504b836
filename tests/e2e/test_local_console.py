"""The sysop's side of the local console: the status line on row 25, the
sysop hotkeys, keys that must not stop the door, and the terminal the door
hands back to the shell when it ends.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
SECTIONS = e2e.screen_sections(e2e.screen_file(ARGS.build_dir))
BLACK, LIGHT_GREY = 0, 7
SHELL_PROMPT = e2e_console.DoorShell.PROMPT.rstrip()


def away_from_minute_change():
    """The door counts time left in clock minutes: when the next minute is
    near, waits until it has begun, so a check of the time field has most of
    a minute before the field goes down by itself."""
    second = time.localtime().tm_sec
    if second >= 50:
        time.sleep(62 - second)


# Where the caller line's labels are; what is in brackets varies.
CALLER_TEMPLATE = " User [%s]    Baud [%s]    Time [%s]    Alt-Z Help" % (" " * 25, " " * 6,
                                                                         " " * 4)


def assert_status_colours(cells, template):
    """Row 25 is light grey all along; the labels of the template are black on it."""
    row = cells[24]
    backgrounds = {cell.bg for cell in row}
    assert backgrounds == {LIGHT_GREY}, "status line backgrounds %r: %r" % (
        backgrounds, e2e_console.row_text(row))
    bracket = False
    for column, char in enumerate(template):
        bracket = (bracket or char == "[") and char != "]"
        if char not in " []" and not bracket:
            assert row[column].pc_fg() == BLACK, "status label %r at column %d: %r" % (
                char, column + 1, row[column])


def assert_caller_status(door, name, minutes=(999, 998)):
    cells = door.cells()
    row = e2e_console.row_text(cells[24])
    status = e2e.caller_status(row)
    assert status is not None, "row 25 is not the caller status line: %r\n%s" % (
        row, door.capture())
    assert status[:2] == (name, "LOCAL") and status[2] in minutes, \
        "status line %r for %r" % (row, name)
    assert_status_colours(cells, CALLER_TEMPLATE)
    return status[2]


def test_status_line_shows_the_caller_and_stays_on_row_25():
    for name in ("Sysop Sam", "Twenty-Five Characters Ok"):
        with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
            door.log_in(name)
            assert_caller_status(door, name)
            door.send_keys("Enter")
            door.wait_for_menu()
            assert_caller_status(door, name)
            # HIPHOP runs over several screens: the text scrolls in rows 1-24 only.
            door.pick("hiphop")
            door.wait_for_text(e2e.MORE_PROMPT)
            assert_caller_status(door, name)
            door.send_keys("c")
            rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                        what="the end of HIPHOP")
            assert rows[21] == SECTIONS["HIPHOP"][-1], "\n".join(rows)
            assert_caller_status(door, name)
            door.send_keys("Enter")
            door.wait_for_menu()
            door.pick("q")
            assert door.wait_for_program_exit() == 0


def test_alt_z_switches_between_caller_and_hotkey_lines():
    with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
        door.start_game("Hot Key")
        for _ in range(2):
            door.send_keys("M-z")
            door.wait_for_screen(lambda rows: rows[24] == e2e.HOTKEY_STATUS,
                                 what="the hotkey line")
            assert_status_colours(door.cells(), e2e.HOTKEY_STATUS)
            # The hotkey line stays while a word is paged.
            door.pick("dog")
            rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                        what="DOG paged")
            assert rows[24] == e2e.HOTKEY_STATUS, rows[24]
            door.send_keys("Enter")
            door.wait_for_menu()
            door.send_keys("M-z")
            door.wait_for_screen(lambda rows: e2e.caller_status(rows[24]),
                                 what="the caller line back")
            assert_caller_status(door, "Hot Key")


def test_alt_plus_and_minus_change_the_time_at_once():
    with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
        door.start_game("Time Keeper")
        away_from_minute_change()
        minutes = assert_caller_status(door, "Time Keeper")
        for key, change in [("M-=", 1), ("M-+", 1), ("M-=", 1), ("M--", -1), ("M--", -1)]:
            minutes += change
            door.send_keys(key)
            door.wait_for_screen(lambda rows: (e2e.caller_status(rows[24]) or [0])[2:]
                                 == (minutes,), what="time %d after %s" % (minutes, key))
            assert_caller_status(door, "Time Keeper", (minutes,))
        # The menu still works as before.
        door.pick("bam")
        door.wait_for_text(e2e.PAUSE_PROMPT)


def test_control_keys_do_not_end_or_stop_the_door():
    keys = ["C-c", "C-\\", "C-z"]
    with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
        door.wait_for_text("Enter your name:")
        door.send_keys(*keys)
        door.log_in("Ctl Tester")
        assert_caller_status(door, "Ctl Tester")
        door.send_keys(*keys)
        door.send_keys("Enter")
        door.wait_for_menu()
        door.send_keys(*keys)
        door.pick("dog")
        rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                    what="DOG paged after the control keys")
        assert e2e.MENU_PROMPT + " DOG" in rows, "\n".join(rows)
        door.send_keys("Enter")
        door.wait_for_menu()
        # At a -More- prompt they are no answer either.
        door.pick("hiphop")
        door.wait_for_text(e2e.MORE_PROMPT)
        door.send_keys(*keys)
        door.send_keys("n")
        rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                    what="the pause prompt after n")
        assert rows[:22] == SECTIONS["HIPHOP"][1:23], "\n".join(rows)
        assert door.program_exit_code() is None, "the door ended"
        door.send_keys("Enter")
        door.wait_for_menu()
        door.pick("q")
        assert door.wait_for_program_exit() == 0


def to_menu(door):
    door.start_game("Last Screen")


def to_disclaimer(door):
    door.log_in("Last Screen")


def to_more_prompt(door):
    door.start_game("Last Screen")
    door.pick("hiphop")
    door.wait_for_text(e2e.MORE_PROMPT)


def with_rows(changes):
    """The screen before the end key with some rows (numbered from 1) replaced."""
    def expected(before):
        rows = list(before)
        for number, text in changes(before).items():
            rows[number - 1] = text
        return rows
    return expected


OUTRO = SECTIONS["OUTRO"]
DISCLAIMER_QUESTION = SECTIONS["DISCLAIMER"][17]

# (what ends the door, how to get there, keys, the door's last screen from the one before)
ENDINGS = [
    ("q at the menu", to_menu, ["q", "Enter"],
     with_rows(lambda before: {20: e2e.MENU_PROMPT + " Q", 21: OUTRO[0], 22: OUTRO[1],
                               23: OUTRO[2]})),
    ("n at the disclaimer", to_disclaimer, ["n"],
     with_rows(lambda before: {18: DISCLAIMER_QUESTION + " No", 19: OUTRO[0], 20: OUTRO[1],
                               21: OUTRO[2]})),
    ("Alt-K at the menu", to_menu, ["M-k"], with_rows(lambda before: {})),
    ("Alt-K at the disclaimer", to_disclaimer, ["M-k"], with_rows(lambda before: {})),
    ("Alt-K at a -More- prompt", to_more_prompt, ["M-k"], with_rows(lambda before: {})),
]


def steady_cells(door):
    """The screen's cells once two reads in a row agree (the door drew it all)."""
    reads = [None]

    def steady():
        reads.append(door.cells())
        return reads[-1] if reads[-1] == reads[-2] else None
    return e2e.wait_until(steady, what="a steady screen")


def assert_plain(cells, what):
    for cell in cells:
        if cell.char != " ":
            assert cell.fg in (None, LIGHT_GREY) and cell.bg in (None, BLACK) \
                and not cell.attrs, "%s: %r" % (what, cell)


def test_end_leaves_the_last_screen_and_a_usable_shell():
    for name, reach, keys, last_screen in ENDINGS:
        with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
            reach(door)
            away_from_minute_change()
            before_cells = steady_cells(door)
            before = [e2e_console.row_text(row) for row in before_cells]
            for key in keys:
                door.send_keys(key)
            assert door.wait_for_program_exit() == 0, name
            expected = last_screen(before)
            # The last screen stays on the normal screen, moved up one row for
            # the prompt on the bottom row.
            rows = door.wait_for_screen(lambda rows: rows[24] == SHELL_PROMPT,
                                        what="the shell prompt on row 25 (%s)" % name)
            assert rows[:24] == expected[1:], "%s: last screen\n%s\nexpected\n%s" % (
                name, "\n".join(rows), "\n".join(expected[1:]))
            cells = door.cells()
            for number in range(2, 26):
                if expected[number - 1] != before[number - 1]:
                    continue
                for was, now in zip(before_cells[number - 1], cells[number - 2]):
                    if was.char != " ":
                        assert (now.pc_fg(), now.bg) == (was.pc_fg(), was.bg), \
                            "%s: row %d %r was %r, now %r" % (name, number, was.char, was, now)
            assert {cell.bg for cell in cells[23]} == {LIGHT_GREY}, \
                "%s: the status line lost its colours" % name
            assert_plain(cells[24], "%s: the prompt" % name)

            door.type("echo ok-$((1+1))")
            door.send_keys("Enter")
            rows = door.wait_for_screen(lambda rows: rows[23] == "ok-2"
                                        and rows[24] == SHELL_PROMPT,
                                        what="the shell's answer (%s)" % name)
            cells = door.cells()
            for number in (23, 24, 25):
                assert_plain(cells[number - 1], "%s: shell row %d" % (name, number))


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
