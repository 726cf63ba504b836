"""The door started where its screen file cannot be opened: the Linux and
OS/2 programs read sl-scr.1 beside the program, and without it they would
show the caller blank screens and end as if all went well. It is a start-up
failure instead: one line on standard output, exit code 1, and not a byte
to the caller.

The caller's end is the other half of a socket pair handed to the door
(DOOR32.SYS comm type 2), so every byte the caller could read is the
door's. The tests run as root, whom no file mode keeps from reading: the
screen file is missing, a folder, or a symlink to nothing.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import test_local_startup as startup  # noqa: E402  (the door on a terminal)

ARGS = e2e.parse_args()
MESSAGE = "ERROR: Unable to open screen file sl-scr.1"
PROGRAMS = ("slangor", "slangor-os2")
NO_SCREEN_FILE = [
    ("no sl-scr.1", lambda home: None),
    ("a folder named sl-scr.1", lambda home: (home / "sl-scr.1").mkdir()),
    ("sl-scr.1 a symlink to nothing", lambda home: (home / "sl-scr.1").symlink_to(home / "gone")),
]


def door_without_its_screen_file(home, program, make):
    """A copy of the program in home, which holds no readable screen file."""
    door = home / program
    shutil.copy2(os.path.realpath(e2e.program(ARGS.build_dir, program)), door)
    make(home)
    return door


def cases():
    for program in PROGRAMS:
        for name, make in NO_SCREEN_FILE:
            folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-start-"))
            home, node = folder / "door", folder / "node"
            home.mkdir()
            node.mkdir()
            try:
                yield ("%s, %s" % (program, name), door_without_its_screen_file(home, program, make),
                       node)
            finally:
                shutil.rmtree(folder, ignore_errors=True)


def test_a_telnet_caller_gets_nothing_from_a_door_without_its_screen_file():
    for what, door, node in cases():
        door_end, caller_end = socket.socketpair()
        with door_end, caller_end:
            (node / "DOOR32.SYS").write_text(e2e.door32_sys(2, door_end.fileno()), newline="")
            process = subprocess.Popen([str(door), "DOOR32.SYS"], cwd=node,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, pass_fds=(door_end.fileno(),),
                                       start_new_session=True)
            door_end.close()
            try:
                out, err = process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                raise AssertionError("%s: the door still ran after 30 s" % what) from None
            assert process.returncode == 1, "%s: exit code %r" % (what, process.returncode)
            assert out.decode("latin-1") == MESSAGE + "\n", "%s: printed %r" % (what, out)
            assert err == b"", "%s: stderr %r" % (what, err)
            # The door is gone and its end of the pair with it: whatever it
            # sent would be read here before the end of the stream.
            caller_end.settimeout(e2e.DEFAULT_TIMEOUT)
            received = b""
            while True:
                chunk = caller_end.recv(4096)
                if not chunk:
                    break
                received += chunk
            assert received == b"", "%s: the caller received %r" % (what, received)


def test_a_local_door_without_its_screen_file_draws_nothing():
    for what, door, node in cases():
        code, output = startup.run_on_terminal(["-L"], cwd=node, door=door)
        # The terminal's own line end: the message is the whole output.
        assert output == MESSAGE.encode() + b"\r\n", "%s: printed %r" % (what, output)
        assert code == 1, "%s: exit code %r" % (what, code)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
