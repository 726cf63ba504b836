"""The door started on a connection it cannot use: handle -1 with a standard
stream the BBS closed, and a telnet or serial handle that is a pipe or a
regular file. Each is the start-up failure, at once: "ERROR: Unable to open
communications port" (read wherever standard output is open) and exit code
1, never a door that runs unheard until the inactivity time-out and then
reports success.

Every drop file is written here, as a BBS writes DOOR32.SYS.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
DOOR = e2e.program(ARGS.build_dir, "slangor")
FAILURE = "ERROR: Unable to open communications port\n"
# Generous: the failure comes before anything waits; the faults it replaces
# ran for the 180 s of the inactivity time-out.
AT_ONCE = 8.0


class Start:
    """One start of the door with a DOOR32.SYS of comm type and handle in a
    private node folder. closed: the standard streams (0, 1) the child has
    closed before the door runs; stdin, keep: descriptors it gets."""

    def __init__(self, comm_type, handle, stdin=None, closed=(), keep=()):
        self.dir = Path(tempfile.mkdtemp(prefix="slangor-e2e-unusable-"))
        (self.dir / "DOOR32.SYS").write_text(e2e.door32_sys(comm_type, handle), newline="")
        self.stderr_path = self.dir / "stderr.txt"
        with open(self.stderr_path, "wb") as err:
            started = time.monotonic()
            process = subprocess.Popen(
                [str(DOOR), "DOOR32.SYS"], cwd=self.dir, stdin=stdin,
                stdout=None if 1 in closed else subprocess.PIPE, stderr=err,
                pass_fds=keep, start_new_session=True,
                preexec_fn=(lambda: [os.close(fd) for fd in closed]) if closed else None)
            try:
                out, _ = process.communicate(timeout=AT_ONCE * 4)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                raise AssertionError("the door still ran after %.0f s" % (AT_ONCE * 4)) from None
            self.seconds = time.monotonic() - started
        self.code = process.returncode
        self.stdout = None if out is None else out.decode("latin-1")
        self.stderr = self.stderr_path.read_text("latin-1")
        shutil.rmtree(self.dir, ignore_errors=True)

    def check_failure(self, what):
        assert self.code == 1, "%s: exit code %r; stderr %r" % (what, self.code, self.stderr)
        if self.stdout is not None:
            assert self.stdout == FAILURE, "%s: printed %r" % (what, self.stdout)
        assert self.stderr == "", "%s: stderr %r" % (what, self.stderr)
        assert self.seconds < AT_ONCE, "%s: took %.1f s" % (what, self.seconds)


def test_handle_minus_one_without_standard_input():
    # The drop file's comm type does not matter: standard input decides.
    for comm_type in (1, 2):
        Start(comm_type, -1, closed=(0,)).check_failure("comm type %d" % comm_type)


def test_handle_minus_one_without_standard_output():
    """Standard input is a live connection (a pipe the test keeps open, or a
    pty): the caller would be heard but could never see a byte."""
    door_in, keeper = os.pipe()  # the test keeps the write end: no end of input
    try:
        Start(1, -1, stdin=door_in, closed=(1,)).check_failure("pipe, standard output closed")
    finally:
        os.close(door_in)
        os.close(keeper)
    master, slave = os.openpty()
    try:
        before = termios.tcgetattr(slave)
        Start(1, -1, stdin=slave, closed=(1,)).check_failure("pty, standard output closed")
        assert termios.tcgetattr(slave) == before, "the pty's modes were changed"
    finally:
        os.close(slave)
        os.close(master)
    Start(1, -1, closed=(0, 1)).check_failure("both closed")


def test_handle_minus_one_on_a_socket_needs_no_standard_output():
    """A socket on standard input carries the call both ways: the door plays
    on it with standard output closed, and ends in order at the hang-up."""
    ours, theirs = socket.socketpair()
    node = Path(tempfile.mkdtemp(prefix="slangor-e2e-unusable-"))
    (node / "DOOR32.SYS").write_text(e2e.door32_sys(2, -1), newline="")
    try:
        process = subprocess.Popen([str(DOOR), "DOOR32.SYS"], cwd=node, stdin=theirs,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=lambda: os.close(1))
        theirs.close()
        caller = e2e_callers.LineCaller(ours.fileno(), ours.fileno(), ours.close)
        caller.recv_text(e2e.DISCLAIMER_QUESTION)
        assert caller.data.startswith(e2e_callers.TELNET_OPENING), caller.data[:20]
        caller.hang_up()
        try:
            assert process.wait(30) == 0
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    finally:
        shutil.rmtree(node, ignore_errors=True)


def test_a_handle_that_is_a_pipe_or_a_file():
    """Comm type 2 (telnet) and 1 (serial line) on a descriptor the door
    inherited that is open but no connection of that kind; nothing is
    written to it."""
    for comm_type in (2, 1):
        reader, writer = os.pipe()
        for name, fd in (("a pipe's read end", reader), ("a pipe's write end", writer)):
            start = Start(comm_type, fd, stdin=subprocess.DEVNULL, keep=(fd,))
            start.check_failure("comm type %d on %s" % (comm_type, name))
        os.set_blocking(reader, False)
        try:
            leaked = os.read(reader, 100)
        except BlockingIOError:
            leaked = b""
        assert leaked == b"", "comm type %d: %r written to the pipe" % (comm_type, leaked)
        os.close(reader)
        os.close(writer)

        with tempfile.TemporaryFile() as line:
            line.write(b"dog\r")
            line.flush()
            line.seek(0)
            start = Start(comm_type, line.fileno(), stdin=subprocess.DEVNULL, keep=(line.fileno(),))
            start.check_failure("comm type %d on a regular file" % comm_type)
            line.seek(0)
            assert line.read() == b"dog\r", "comm type %d: the file was changed" % comm_type


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
