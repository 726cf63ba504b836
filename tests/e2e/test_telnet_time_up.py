"""Callers who stop in the middle: one who no longer reads while a long page
goes out, one who sends ESC "[" and nothing more. With one minute granted,
each call must end at time-up, within the minute (and the end's at most two
seconds for queued output), not run on until the BBS gives up.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
# One minute granted ends at the next change of the clock's minute; the rest
# is a generous margin for a loaded machine. Inactivity would take 180 s.
TIME_UP_BOUND = 120.0


def one_minute_call():
    # The minute ends at the clock's next whole minute: a call begun late in
    # a minute could meet its time-up before the caller reaches the menu.
    second = time.localtime().tm_sec
    if second > 40:
        time.sleep(61 - second)
    bbs = e2e_bbs.Bbs(ARGS.build_dir, e2e.program(ARGS.build_dir, "slangor"),
                      args=["--minutes", "1"], once=True)
    return bbs


def test_a_caller_who_stops_reading_mid_page_is_ended_at_time_up():
    bbs = one_minute_call()
    caller = e2e_callers.Caller(bbs.port, receive_buffer=2048)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        # Fifty long words without a stop, then not another byte read.
        caller.send(b"hiphop\rcx" * 50)
        bbs.wait_for_log("caller 1: door exited with code 0", timeout=TIME_UP_BOUND)
        assert "killed" not in bbs.log()
        caller.recv_until_closed(timeout=60)
        assert bbs.wait() == 0


def test_a_half_escape_sequence_is_ended_at_time_up():
    bbs = one_minute_call()
    caller = e2e_callers.Caller(bbs.port)
    with bbs, caller:
        e2e_callers.caller_to_menu(caller)
        mark = len(caller.data)
        caller.send(b"\x1b[")
        caller.recv_text("You have 0 minutes remaining.", timeout=TIME_UP_BOUND)
        data = caller.recv_until_closed()
        assert e2e.FAREWELL in e2e_callers.to_text(data[mark:])
        assert bbs.wait() == 0
        assert "caller 1: door exited with code 0" in bbs.log()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
