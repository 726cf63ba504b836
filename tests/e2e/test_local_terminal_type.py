"""The local door on a terminal whose TERM is unset or names no terminal
the terminal database knows: the sysop still sees the door and its keys
work, drawn with a plain ANSI description.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
DISCLAIMER = e2e.screen_sections(e2e.screen_file(ARGS.build_dir))["DISCLAIMER"]

CASES = [
    ("TERM unset", {"TERM": None}),
    ("TERM unknown", {"TERM": "nosuchterm"}),
]


def test_door_plays_without_a_known_terminal_type():
    failures = []
    for what, env in CASES:
        with e2e_console.LocalDoor(ARGS.build_dir, "-L", env=env) as door:
            try:
                door.log_in("No Term")
                rows = door.rows()
                missing = [line for line in DISCLAIMER[:-1] if line and line not in rows]
                assert not missing, "disclaimer lines missing: %r\n%s" % (
                    missing, "\n".join(rows))
                door.send_keys("Enter")
                door.wait_for_menu()
                door.pick("dog")
                door.wait_for_text(e2e.PAUSE_PROMPT)
                door.send_keys("Enter")
                door.wait_for_menu()
                door.pick("q")
                code = door.wait_for_program_exit()
                assert code == 0, "exit code %r" % code
            except AssertionError as failure:
                failures.append("%s: %s" % (what, failure))
    assert not failures, "\n\n".join(failures)


def test_a_console_that_shows_ascii_alone_draws_stand_ins():
    # Under the C locale the terminal shows ASCII alone: the door's dots and
    # lines come as their nearest ASCII characters, not as nothing.
    for what, locale in [("LC_ALL=C", "C"), ("LC_ALL=POSIX", "POSIX")]:
        env = {"LC_ALL": locale, "LANG": None, "LC_CTYPE": None}
        with e2e_console.LocalDoor(ARGS.build_dir, "-L", env=env) as door:
            door.log_in("Sam Sysop")
            door.send_keys("Enter")
            door.wait_for_menu()
            door.pick("dog")
            door.wait_for_text(".pause.")
            assert e2e.PAUSE_PROMPT not in "\n".join(door.rows()), what
            door.send_keys("Enter")
            door.wait_for_menu()
            door.pick("q")
            assert door.wait_for_program_exit() == 0, what


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
