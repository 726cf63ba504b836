"""The sysop's terminal going away under a running door without a hang-up
signal reaching it: the window closed while the door runs in a session of
its own (tmux goes, and with it the pty's master side).

During a call from the BBS the console turns headless: the door's CPU use
falls back to idle and the caller plays on. In a local call (-L) the
terminal was the only line there was: the call ends as a lost connection.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402
import e2e_processes  # noqa: E402

ARGS = e2e.parse_args()
# Generous: a door that goes on polling the dead terminal uses a whole core.
IDLE_CPU_BOUND = 0.05
# The lost connection's message stands three seconds before the door ends.
LOCAL_END_BOUND = 5.0


def test_caller_plays_on_after_the_sysops_terminal_closes():
    with e2e_bbs.SysopBbs(ARGS.build_dir, own_session=True) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            e2e_callers.caller_to_menu(caller)
            bbs.wait_for_text(e2e.MENU_PROMPT)
            door = e2e_processes.door_pid(bbs.workdir / "nodes")
            bbs.close_terminal()
            time.sleep(0.5)
            share = e2e_processes.cpu_share(door, 3.0)
            assert share < IDLE_CPU_BOUND, \
                "the door uses %.0f %% of a core with the terminal gone" % (share * 100)
            mark = len(caller.data)
            caller.send(b"dog\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)
            mark = len(caller.data)
            caller.send(b"\r")
            e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)
            caller.send(b"q\r")
            data = caller.recv_until_closed()
            assert e2e.FAREWELL in e2e_callers.to_text(data), data[-300:]
        bbs.wait_for_log("caller 1: door exited with code 0")
        assert "killed by signal" not in bbs.log(), bbs.log()


def at_the_name_prompt(door):
    door.wait_for_text("Enter your name:")


def at_the_menu(door):
    door.start_game("Gone Sysop")


def test_local_call_ends_when_its_terminal_closes():
    failures = []
    for reach in (at_the_name_prompt, at_the_menu):
        where = reach.__name__.replace("_", " ")
        with e2e_console.LocalDoor(ARGS.build_dir, "-L", own_session=True) as door:
            reach(door)
            pid = door.program_pid()
            door.close_terminal()
            closed = time.monotonic()
            try:
                e2e.wait_until(lambda: door.program_exit_code() is not None,
                               LOCAL_END_BOUND, "the door to end")
            except AssertionError:
                share = e2e_processes.cpu_share(pid, 1.0)
                failures.append("%s: still running %.0f s after the terminal closed, at %.0f %%"
                                " of a core" % (where, LOCAL_END_BOUND, share * 100))
                os.kill(pid, 9)
                continue
            took = time.monotonic() - closed
            code = door.program_exit_code()
            if code != 0:
                failures.append("%s: exit code %r after %.1f s" % (where, code, took))
    assert not failures, "\n".join(failures)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
