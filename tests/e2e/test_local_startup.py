"""How the door starts: the usage text, drop files named on the command line,
and the messages for a drop file that is missing or of an unknown kind.

The messages are read off a pseudo terminal byte for byte, so a door that
draws anything (a cleared screen, colours) before giving up is caught.
"""

import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
DOOR = e2e.program(ARGS.build_dir, "slangor")
USAGE = b"Example : slangor /bbs/node1/door32.sys\r\nLocal mode: slangor -L\r\n"


def run_on_terminal(args, cwd=None, timeout=e2e.DEFAULT_TIMEOUT, door=DOOR):
    """Runs the door on a fresh 80x25 pseudo terminal; returns (exit code, output bytes)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm")
    process = subprocess.Popen([str(door), *args], stdin=slave, stdout=slave, stderr=slave,
                               cwd=cwd, env=env, start_new_session=True)
    os.close(slave)
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the door still runs after %.1fs; output %r"
                                     % (timeout, data[-2000:]))
            ready, _, _ = select.select([master], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: the last writer closed the terminal
                    chunk = b""
                if not chunk:
                    break
                data += chunk
            elif process.poll() is not None:
                break
        return process.wait(timeout), data
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def write_door32(path, alias, minutes, real_name="Real Name Here", comm_type=0):
    path.parent.mkdir(parents=True, exist_ok=True)
    lines = [str(comm_type), "0", "38400", "Drop File BBS", "7", real_name, alias, "100",
             str(minutes), "1", "1"]
    path.write_text("\n".join(lines) + "\n")


def test_usage_without_exactly_one_argument():
    elsewhere = tempfile.mkdtemp(prefix="slangor-e2e-cwd-")
    try:
        for args in ([], ["-L", "extra"], ["/bbs/node1/door32.sys", "-L", "more"]):
            code, output = run_on_terminal(args, cwd=elsewhere)
            assert output == USAGE, "%r printed %r" % (args, output)
            assert code == 0, "%r ended with code %d" % (args, code)
    finally:
        shutil.rmtree(elsewhere, ignore_errors=True)


DROP_FILE_CASES = [
    # (path below the temporary folder, alias, minutes)
    ("door32.sys", "LowerCaseLen", 42),
    ("nodes/node3/door32.sys", "Sub Path Sue", 17),
    ("bbs/DOOR32.SYS.d/node1", "MiddleMarker", 73),
    ("Door32.Sys", "Mixed Case Max", 250),
]


def test_drop_file_starts_without_the_name_prompt():
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-drop-"))
    try:
        for relative, alias, minutes in DROP_FILE_CASES:
            path = folder / relative
            write_door32(path, alias, minutes, real_name="Not " + alias)
            with e2e_console.LocalDoor(ARGS.build_dir, str(path), cwd=folder) as door:
                door.wait_for_text("(Y/N)")
                screen = door.capture()
                assert "Enter your name" not in screen and "LOCAL MODE" not in screen, \
                    "%s: the local login ran:\n%s" % (relative, screen)
                status = door.wait_for_screen(lambda rows: e2e.caller_status(rows[24]),
                                              what="the status line")[24]
                name, speed, left = e2e.caller_status(status)
                assert name == alias, "%s: status line shows %r" % (relative, status)
                assert speed == "LOCAL", "%s: comm type 0 shows %r" % (relative, status)
                assert left in (minutes, minutes - 1), "%s: %r" % (relative, status)
                door.send_keys("n")
                assert door.wait_for_program_exit() == 0, relative
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_bad_drop_file_argument_prints_only_the_error():
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-bad-"))
    try:
        (folder / "dorinfo1.def").write_text("Some BBS\nSYSOP\n")
        not_found = b"ERROR: Drop file not found.\r\n"
        unknown = b"ERROR: Unknown drop file type\r\n"
        cases = [
            ([str(folder / "door32.sys")], not_found),
            ([str(folder / "missing" / "DOOR32.SYS")], not_found),
            ([str(folder / "DOOR32.SYS.d" / "node1")], not_found),
            (["foo"], unknown),
            (["-x"], unknown),
            (["-LL"], unknown),
            ([str(folder / "dorinfo1.def")], unknown),
        ]
        for args, message in cases:
            code, output = run_on_terminal(args, cwd=folder)
            assert output == message, "%r printed %r" % (args, output)
            assert code != 0, "%r ended with code 0" % (args,)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
