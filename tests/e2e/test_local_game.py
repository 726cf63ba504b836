"""The game as the sysop plays it on the local console: disclaimer, intro,
the word menu, words paged out of the screen file, and the -More- prompt.

Expected texts come from the screen file beside the door, pipe codes removed.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
SECTIONS = e2e.screen_sections(e2e.screen_file(ARGS.build_dir))
PAGE_LINES = 23  # lines of a section between two -More- prompts
MENU_ROWS = range(5, 16)  # rows 6-16
MENU_COLUMNS = [1, 20, 34, 48, 61]  # columns 2, 21, 35, 49 and 62
LIGHT_MAGENTA, MAGENTA = 13, 5


def word_starts(row):
    """(column, word) for each word of a text row, columns counted from 0."""
    return [(i, row[i:].split(" ", 1)[0]) for i, ch in enumerate(row)
            if ch != " " and (i == 0 or row[i - 1] == " ")]


def assert_word_paged(rows, typed, section):
    """The screen after a word: its prompt line, the section, a blank, the pause prompt."""
    lines = SECTIONS[section]
    prompts = [i for i, row in enumerate(rows) if row.startswith(e2e.MENU_PROMPT)]
    assert len(prompts) == 1, "expected one menu prompt line:\n%s" % "\n".join(rows)
    at = prompts[0]
    assert rows[at] == "%s %s" % (e2e.MENU_PROMPT, typed), "prompt line %r" % rows[at]
    shown = rows[at + 1:at + 1 + len(lines) + 2]
    assert shown == lines + ["", e2e.PAUSE_PROMPT], \
        "%s is not shown below the prompt:\n%s" % (section, "\n".join(rows))


def test_lower_case_flag_draws_the_menu_in_colour():
    with e2e_console.LocalDoor(ARGS.build_dir, "-l") as door:
        door.start_game("Lower Case")
        cells = door.cells()
        rows = [e2e_console.row_text(row) for row in cells]
        words = []
        for index in MENU_ROWS:
            starts = word_starts(rows[index])
            columns = [column for column, _ in starts]
            expected = MENU_COLUMNS if index != MENU_ROWS[-1] else MENU_COLUMNS[:4]
            assert columns == expected, "row %d: words at %r:\n%s" % (index + 1, columns,
                                                                       rows[index])
            for column, word in starts:
                words.append(word)
                colours = {cells[index][column + k].pc_fg() for k in range(len(word))}
                assert colours == {LIGHT_MAGENTA}, "row %d %r has colours %r" % (
                    index + 1, word, colours)
        assert len(set(words)) == len(words), "a word is on the menu twice: %r" % words
        missing = [w for w in words if w.upper() not in SECTIONS]
        assert not missing, "menu words without a screen file section: %r" % missing

        def colours_of(text, row=0):
            column = rows[row].find(text)
            assert column >= 0, "%r not on row %d: %r" % (text, row + 1, rows[row])
            return {cells[row][column + k].pc_fg() for k in range(len(text)) if text[k] != " "}
        assert colours_of("SLaNgOR DOOR") == {MAGENTA}, colours_of("SLaNgOR DOOR")
        assert colours_of("v2.0") == {LIGHT_MAGENTA}, colours_of("v2.0")
        door.pick("q")
        assert door.wait_for_program_exit() == 0


def test_whole_game_from_disclaimer_to_outro():
    disclaimer, intro = SECTIONS["DISCLAIMER"], SECTIONS["INTRO"]
    with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
        door.log_in("Sysop Sam")
        door.send_keys("Enter")
        # The intro follows the answer at once and scrolls the disclaimer up;
        # it stays until the menu replaces it half a second later.
        rows = door.wait_for_screen(lambda rows: any("(Y/N) Yes" in row for row in rows)
                                    and intro[-1] in rows, what="the answer and the intro")
        at = next(i for i, row in enumerate(rows) if "(Y/N) Yes" in row)
        # Lines of the disclaimer still on screen, counting back from its row 18.
        assert rows[at] == disclaimer[17] + " Yes" and rows[at].index("Yes") == 54, rows[at]
        assert rows[:at] == disclaimer[17 - at:17], "disclaimer rows above the answer:\n%s" \
            % "\n".join(rows)
        assert rows[at + 1:at + 1 + len(intro)] == intro, "intro:\n%s" % "\n".join(rows)

        menu = door.wait_for_menu()
        assert not any(line in menu for line in intro if line), "intro left on the menu"
        plays = [
            # (what is typed, what the prompt line shows, section paged)
            ("dog", "DOG", "DOG"),
            ("bam", "BAM", "BAM"),
            ("drive-by", "DRIVE-BY", "DRIVE-BY"),
            ("drive-byx", "DRIVE-BY", "DRIVE-BY"),  # a ninth character is refused
            ("Dog", "DOG", "DOG"),
        ]
        for typed, echoed, section in plays:
            # A word that is not on the list just brings the menu back, so it
            # must leave no trace before the real word.
            door.pick("zzz")
            door.pick(typed)
            rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                        what="the pause prompt after %r" % typed)
            assert_word_paged(rows, echoed, section)
            assert not any("ZZZ" in row for row in rows), "unknown word left a trace"
            door.send_keys("Space")
            door.wait_for_menu()

        door.pick("q")
        assert door.wait_for_program_exit() == 0
        rows = door.rows()
        at = rows.index(e2e.MENU_PROMPT + " Q")
        assert rows[at + 1:at + 4] == SECTIONS["OUTRO"], "outro:\n%s" % "\n".join(rows)


def test_declining_the_disclaimer_goes_straight_to_the_outro():
    disclaimer = SECTIONS["DISCLAIMER"]
    for key in ("n", "N"):
        with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
            door.log_in("Nay Sayer")
            door.send_keys(key)
            assert door.wait_for_program_exit() == 0, key
            rows = door.rows()
            at = next(i for i, row in enumerate(rows) if "(Y/N) No" in row)
            assert rows[at] == disclaimer[17] + " No" and rows[at].index("No") == 54, rows[at]
            assert rows[:at] == disclaimer[17 - at:17], "\n".join(rows)
            assert rows[at + 1:at + 4] == SECTIONS["OUTRO"], "\n".join(rows)
            screen = "\n".join(rows)
            for text in (SECTIONS["INTRO"][0], "SLaNgOR DOOR", "QUIT"):
                assert text not in screen, "%r shown after %r:\n%s" % (text, key, screen)


# Each case answers the -More- prompts of HIPHOP in turn; "shown" is how many
# of its lines are on screen in the end (None: all of them).
PAGING_CASES = [
    (["Enter", "Enter"], None),
    (["y", "y"], None),
    (["Y", "Y"], None),
    (["n"], PAGE_LINES),
    (["N"], PAGE_LINES),
    (["y", "n"], 2 * PAGE_LINES),
    (["c"], None),
    (["C"], None),
]


def test_more_prompt_answers():
    lines = SECTIONS["HIPHOP"]
    assert len(lines) > 2 * PAGE_LINES, "HIPHOP no longer needs two -More- prompts"
    with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
        door.start_game("Page Turner")
        for keys, shown in PAGING_CASES:
            case = "answers %r" % keys
            door.pick("hiphop")
            for page, key in enumerate(keys):
                first = page * PAGE_LINES
                expected = lines[first:first + PAGE_LINES] + [e2e.MORE_PROMPT]
                rows = door.wait_for_screen(lambda rows: rows[:24] == expected,
                                            what="page %d of HIPHOP (%s)" % (page + 1, case))
                assert sum(row.count("-More-") for row in rows) == 1, \
                    "%s: an earlier -More- prompt was left on screen" % case
                door.send_keys(key)
            shown = len(lines) if shown is None else shown
            expected = lines[shown - 22:shown] + ["", e2e.PAUSE_PROMPT]
            rows = door.wait_for_screen(lambda rows: rows[23] == e2e.PAUSE_PROMPT,
                                        what="the pause prompt (%s)" % case)
            assert rows[:24] == expected, "%s ended with:\n%s" % (case, "\n".join(rows))
            assert not any("-More-" in row for row in rows), "%s: -More- left" % case
            door.send_keys("Enter")
            door.wait_for_menu()
        door.pick("q")
        assert door.wait_for_program_exit() == 0


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
