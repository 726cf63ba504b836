"""A telnet caller hanging up at any moment of the call.

The test BBS runs in tmux, so its terminal is the door's local console.
Whenever the caller's connection goes, the door must say "Connection lost."
there and end by itself with exit code 0, never killed by a signal (a
write to the closed connection must not raise SIGPIPE).
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
# The door waits some 3 s after the loss before it ends; the BBS then
# drains the socket. This bound only keeps a hung door from hanging the test.
END_BOUND = 15.0


def before_the_door_speaks(caller):
    pass


def at_the_disclaimer(caller):
    caller.recv_until(lambda d: e2e.DISCLAIMER_QUESTION in e2e_callers.to_text(d)
                      and d.endswith(b"Y"))


def at_the_menu(caller):
    e2e_callers.caller_to_menu(caller)


def at_the_more_prompt(caller):
    mark = e2e_callers.caller_to_menu(caller)
    caller.send(b"hiphop\r")
    e2e_callers.caller_waits_at(caller, e2e.MORE_PROMPT + " ", mark)


def while_the_page_streams(caller):
    # Continuous paging asked for with the word itself; the caller leaves
    # without waiting for a byte of the page.
    e2e_callers.caller_to_menu(caller)
    caller.send(b"hiphop\rc")


def at_the_pause(caller):
    mark = e2e_callers.caller_to_menu(caller)
    caller.send(b"dog\r")
    e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark)


def with_keys_typed_ahead(caller):
    # Fifty words, each paged on without stopping and its pause answered,
    # typed in one go: far more output than the door can queue. The keys
    # still queued belong to a caller who is gone.
    mark = e2e_callers.caller_to_menu(caller)
    caller.send(b"hiphop\rcx" * 50)
    caller.recv_until(lambda d: e2e.MORE_PROMPT in e2e_callers.to_text(d[mark:]))


def after_it_stopped_reading(caller):
    # The caller reads nothing more while the door has megabytes to send:
    # the output backs up until the door waits for room, then the caller goes.
    e2e_callers.caller_to_menu(caller)
    caller.send(b"hiphop\rcx" * 1000)
    time.sleep(2.0)


def hang_up_and_check(step):
    name = step.__name__.replace("_", " ")
    with e2e_bbs.SysopBbs(ARGS.build_dir) as bbs:
        caller = e2e_callers.Caller(bbs.port)
        step(caller)
        caller.close()
        try:
            status = bbs.wait_for_exit(END_BOUND)
        except AssertionError:
            raise AssertionError("%s: the door still runs %.0f s after the hang-up; log:\n%s"
                                 % (name, END_BOUND, bbs.log())) from None
        log = bbs.log()
        assert "caller 1: door exited with code 0" in log, "%s:\n%s" % (name, log)
        assert "killed by signal" not in log, "%s:\n%s" % (name, log)
        assert status == 0, "%s: the BBS ended with %r" % (name, status)
        screen = bbs.capture()
        assert "Connection lost." in screen, "%s: the sysop's screen:\n%s" % (name, screen)


def hang_up_in_each(steps):
    failures = []
    for step in steps:
        try:
            hang_up_and_check(step)
        except AssertionError as failure:
            failures.append(str(failure))
    assert not failures, "\n\n".join(failures)


def test_hang_up_at_a_prompt_or_in_the_middle_of_a_page():
    hang_up_in_each([before_the_door_speaks, at_the_disclaimer, at_the_menu,
                     at_the_more_prompt, while_the_page_streams, at_the_pause])


def test_hang_up_with_keys_and_output_still_queued():
    hang_up_in_each([with_keys_typed_ahead, after_it_stopped_reading])


def test_caller_who_only_stops_sending_still_gets_the_farewell():
    # A half-closed connection is a lost caller too, but the BBS's farewell
    # can still reach it, so the door must have left the socket open.
    with e2e_bbs.SysopBbs(ARGS.build_dir) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            at_the_menu(caller)
            mark = len(caller.data)
            caller.sock.shutdown(socket.SHUT_WR)
            data = caller.recv_until_closed(END_BOUND)
            assert e2e_callers.to_text(data[mark:]) == e2e.FAREWELL + "\r\n", data[mark:]
        assert bbs.wait_for_exit(END_BOUND) == 0
        log = bbs.log()
        assert "caller 1: door exited with code 0" in log, log
        assert "Connection lost." in bbs.capture(), bbs.capture()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
