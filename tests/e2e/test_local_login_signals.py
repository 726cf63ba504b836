"""SIGHUP and SIGTERM while the local door asks for the sysop's name.

The name prompt is a wait of the call like any other: a hang-up ends the
call as a lost connection, a terminate as a kick, both with exit code 0
soon after the signal and the terminal given back in its usual modes.
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
END_BOUND = 5.0

# (signal, what the sysop's last screen says about it)
CASES = [
    (signal.SIGHUP, "Connection lost."),
    (signal.SIGTERM, None),
]


def test_signals_at_the_name_prompt_end_the_door_in_order():
    failures = []
    for sig, message in CASES:
        name = signal.Signals(sig).name
        with e2e_console.LocalDoor(ARGS.build_dir, "-L") as door:
            door.wait_for_text("Enter your name:")
            door.type("Half Typ")
            door.wait_for_text("Enter your name: Half Typ")
            os.kill(door.program_pid(), sig)
            sent = time.monotonic()
            try:
                code = door.wait_for_program_exit(END_BOUND)
            except AssertionError as failure:
                failures.append("%s: %s" % (name, failure))
                continue
            took = time.monotonic() - sent
            screen = door.capture()
            if code != 0:
                failures.append("%s: exit code %r" % (name, code))
            if message is not None and message not in screen:
                failures.append("%s: no %r on the last screen:\n%s" % (name, message, screen))
            if message is None and "Connection lost." in screen:
                failures.append("%s: ended as a lost connection:\n%s" % (name, screen))
            e2e_console.assert_cooked(door.terminal_settings(), "after %s" % name)
            print("%s: ended after %.1f s" % (name, took))
    assert not failures, "\n".join(failures)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
