"""The time of day steps under a door whose caller sits at the menu: a step
back of ten seconds, a step forward of minutes, and the night daylight saving
ends (03:00 summer time becomes 02:00 winter time). The door process alone
runs under libfaketime, with its steady clock left alone as the machine's
is; the machine's clock is never touched. The call must neither end nor
stretch: the caller plays on afterwards. A grant of the largest number of
minutes DOOR32.SYS can hold plays as any long grant does.
"""

import calendar
import os
import stat
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class SteppedDoor:
    """A door started through a wrapper that preloads libfaketime; the offset
    of its time of day from the real one is a file, read at every look at
    the clock, so the test steps the door's wall clock while it runs."""

    def __init__(self, folder, offset_seconds=0, tz=None):
        self.folder = Path(folder)
        self.offset_file = self.folder / "offset"
        self.set_offset(offset_seconds)
        self.wrapper = self.folder / "slangor-stepped"
        environment = [
            "LD_PRELOAD=" + FAKETIME_LIBRARY,
            "FAKETIME_TIMESTAMP_FILE=" + str(self.offset_file),
            "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
        ]
        if tz:
            environment.append("TZ=" + tz)
        door = os.path.realpath(e2e.program(ARGS.build_dir, "slangor"))
        self.wrapper.write_text("#!/bin/sh\nexec env %s %s \"$@\"\n"
                                % (" ".join(environment), door))
        self.wrapper.chmod(self.wrapper.stat().st_mode | stat.S_IXUSR)

    def set_offset(self, seconds):
        # Written whole and renamed, so the door never reads half a line.
        scratch = self.folder / "offset.new"
        scratch.write_text("%+ds\n" % seconds)
        scratch.replace(self.offset_file)


def plays_on(caller, word="dog"):
    """The caller still gets a word's page and its pause prompt."""
    mark = len(caller.data)
    caller.send(word.encode() + b"\r")
    caller.recv_until(lambda data: e2e.PAUSE_PROMPT in e2e_callers.to_text(data[mark:]))
    caller.send(b" ")
    e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)


def call_through(door, seconds_at_menu, steps, minutes=None):
    args = ["--minutes", str(minutes)] if minutes is not None else []
    bbs = e2e_bbs.Bbs(ARGS.build_dir, door.wrapper, args=args, once=True)
    caller = e2e_callers.Caller(bbs.port)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        started = time.monotonic()
        for after, offset in steps:
            time.sleep(max(0.0, started + after - time.monotonic()))
            door.set_offset(offset)
        left = started + seconds_at_menu - time.monotonic()
        quiet = caller.recv_for(max(left, 0.5))
        text = e2e_callers.to_text(quiet)
        assert "Inactivity timeout." not in text, text
        assert "minutes remaining" not in text, text
        assert not caller.closed, "the call ended under the step"
        plays_on(caller)
        e2e_bbs.end_telnet_call(bbs, caller)


def test_a_step_back_and_a_step_forward_of_the_wall_clock_leave_the_call_going():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-clock-") as folder:
        door = SteppedDoor(folder)
        # Ten seconds back, then three and a half minutes forward (the one
        # a day behind or the one past the inactivity limit, read as idle
        # time, each ended the call at once).
        call_through(door, 6.0, [(1.0, -10), (3.0, 210)])


def test_the_night_daylight_saving_ends():
    # 02:59:50 summer time in Berlin on the last Sunday of October 2026,
    # ten seconds before the clocks go back to 02:00.
    change = calendar.timegm((2026, 10, 25, 1, 0, 0))
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-clock-") as folder:
        door = SteppedDoor(folder, offset_seconds=int(change - 10 - time.time()),
                           tz="Europe/Berlin")
        call_through(door, 16.0, [])


def test_the_largest_grant_plays_as_a_long_one():
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-clock-") as folder:
        door = SteppedDoor(folder)
        call_through(door, 2.0, [], minutes=2147483647)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
