"""The time of day steps under a door whose caller sits at the menu: a step
back of ten seconds, a step forward of minutes, and the night daylight saving
ends (03:00 summer time becomes 02:00 winter time). The door process alone
runs under libfaketime, with its steady clock left alone as the machine's
is; the machine's clock is never touched. The call must neither end nor
stretch: the caller plays on afterwards. A grant of the largest number of
minutes DOOR32.SYS can hold plays as any long grant does.

And the clock's own moments at a door left alone at the menu, both its
clocks (and its waits) run ten times as fast as real time: the status line
counts down at every minute, the five-minute warning comes as the count
reaches five, and the inactivity limit ends the call 180 seconds after the
menu's key wait began.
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


def paced_door(folder, start, pace):
    """A wrapper that starts the door under libfaketime with its time of day
    at start and every clock, the steady one and the waits too, running
    pace times as fast as real time."""
    wrapper = Path(folder) / "slangor-paced"
    door = os.path.realpath(e2e.program(ARGS.build_dir, "slangor"))
    wrapper.write_text("#!/bin/sh\nexec env LD_PRELOAD=%s 'FAKETIME=@%s x%d' %s \"$@\"\n"
                       % (FAKETIME_LIBRARY, start, pace, door))
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    return wrapper


def test_at_the_menu_the_minutes_count_down_then_the_warning_then_inactivity_ends_it():
    pace = 10
    with tempfile.TemporaryDirectory(prefix="slangor-e2e-clock-") as folder:
        # Ten seconds into a minute: the menu's key wait begins a few
        # seconds after, well clear of the minute's end.
        door = paced_door(folder, "2026-01-01 12:00:10", pace)
        with e2e_bbs.SysopBbs(ARGS.build_dir, door, args=["--minutes", "7"]) as bbs, \
                e2e_callers.Caller(bbs.port) as caller:
            e2e_callers.caller_to_menu(caller)
            at_menu = time.monotonic()
            # The minutes the status line shows, each as it first appears,
            # and where the caller's stream stood then.
            shown, ended = [], None
            deadline = at_menu + 4 * 60 / pace + 30
            while ended is None and time.monotonic() < deadline:
                status = e2e.caller_status(bbs.rows()[24])
                if status is not None and (not shown or shown[-1][0] != status[2]):
                    shown.append((status[2], len(caller.data)))
                caller.recv_for(0.05)
                if "Inactivity timeout." in e2e_callers.to_text(caller.data):
                    ended = time.monotonic() - at_menu
            text = e2e_callers.to_text(caller.data)
            assert ended is not None, "no inactivity timeout at the menu: %r" % text[-300:]
            minutes = [m for m, _ in shown]
            # Three minute changes fall within any 180 seconds, each seen on
            # the status line, one minute at a time.
            assert len(minutes) == 4 and minutes[0] in (6, 7) and \
                minutes == list(range(minutes[0], minutes[0] - 4, -1)), minutes
            # The warning, once, as the count reached five.
            warning = "You have 5 minutes remaining."
            assert text.count(warning) == 1, text[-500:]
            # Between the status line's six and its four: at the five.
            warned_at = caller.data.find(b"5 \x1b[1;33m\x1b[40mminutes remaining.")
            six = [at for m, at in shown if m == 6][0]
            four = [at for m, at in shown if m == 4][0]
            assert six <= warned_at <= four, (six, warned_at, four)
            # Not before 180 seconds of the door's (18 real at ten times the
            # pace); the upper bound only guards against a door that never
            # ends.
            assert ended >= 180 / pace - 0.5, ended
            assert ended < 180 / pace + 30, ended
            assert "minutes remaining" not in text.replace(warning, "")
            caller.recv_until_closed()
            bbs.wait_for_log("caller 1: door exited with code 0")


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
