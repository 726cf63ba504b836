"""The door on a serial line and on standard input and output.

A pty pair stands for the line: the door gets the slave side, the test is
the caller on the master side. With DOOR32.SYS comm type 1 the slave is an
inherited descriptor and the sysop's console is a tmux pane; with the handle
-1 the caller is on the door's standard input and output (a pty, a socket
pair or a pipe pair), as Linux BBS packages run doors, and the door runs
headless.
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
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
SECTIONS = e2e.screen_sections(ARGS.source_dir / "data" / "sl-scr.1")
DISCLAIMER_LINE = SECTIONS["DISCLAIMER"][1]
SAMPLE = Path(ARGS.source_dir) / "tests" / "samples" / "door32-stdio-handle-minus1.sys"
LINE_FD = 7


door32 = e2e.door32_sys


class Node:
    """A node directory holding the drop file the door is started with."""

    def __init__(self, name="DOOR32.SYS", content=None):
        self.dir = Path(tempfile.mkdtemp(prefix="slangor-e2e-serial-"))
        self.path = self.dir / name
        self.path.write_text(content if content is not None else door32(1, LINE_FD), newline="")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def pty_line():
    """(caller, slave descriptor, slave device path) of a new raw pty pair."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~(termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN)
    attrs[0] &= ~(termios.ICRNL | termios.IXON)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    caller = e2e_callers.LineCaller(master, master, lambda: os.close(master))
    return caller, slave, os.ttyname(slave)


def play(caller, quit=True):
    """Disclaimer, menu, a word with its page, the menu again and (quit) Q.
    Returns the bytes that came up to the page."""
    caller.recv_text(DISCLAIMER_LINE)
    caller.send("\r")
    caller.recv_text(e2e.MENU_PROMPT)
    caller.send("dog\r")
    text = caller.recv_text(e2e.PAUSE_PROMPT)
    for line in SECTIONS["DOG"][1:]:
        assert line in text, "caller: no %r in the page" % line
    first = caller.data
    caller.data = b""
    caller.send(" ")
    caller.recv_text(e2e.MENU_PROMPT)
    if quit:
        caller.send("q\r")
        caller.recv_text(SECTIONS["OUTRO"][-1])
    return first + caller.data


def inherited_line_door(program, node, device):
    """The door in tmux with the line open on LINE_FD, as a BBS leaves it."""
    line = "exec %d<>%s && exec %s DOOR32.SYS" % (LINE_FD, device, program)
    return e2e_console.DoorShell(["sh", "-c", line], cwd=node.dir)


def test_a_call_on_an_inherited_serial_line():
    for program, word in (("slangor", " Linux version"), ("slangor-os2", " os/2 version")):
        node = Node()
        caller, slave, device = pty_line()
        try:
            with inherited_line_door(ARGS.build_dir / program, node, device) as sysop:
                os.close(slave)
                caller.recv_text(DISCLAIMER_LINE)
                caller.send("\r")
                caller.recv_text(e2e.MENU_PROMPT)
                rows = sysop.wait_for_screen(
                    lambda rows: e2e.MENU_PROMPT in "\n".join(rows[:24]),
                    what="the menu on the sysop's screen")
                assert rows[2].strip() == word.strip(), (program, rows[2])
                assert e2e.caller_status(rows[24])[:2] == ("Stud", "19200"), rows[24]
                assert word in e2e_callers.to_text(caller.data), program
                caller.data = b""
                caller.send("dog\r")
                caller.recv_text(e2e.PAUSE_PROMPT)
                caller.send(" ")
                caller.recv_text(e2e.MENU_PROMPT)
                caller.send("q\r")
                caller.recv_text(SECTIONS["OUTRO"][-1])
                assert sysop.wait_for_program_exit() == 0, program
        finally:
            caller.hang_up()
            node.remove()


def test_hanging_up_the_serial_line_ends_the_call():
    node = Node()
    caller, slave, device = pty_line()
    try:
        with inherited_line_door(ARGS.build_dir / "slangor", node, device) as sysop:
            os.close(slave)
            caller.recv_text(DISCLAIMER_LINE)
            caller.send("\r")
            caller.recv_text(e2e.MENU_PROMPT)
            assert b"\xff" not in caller.data, "telnet bytes on a serial line"
            caller.hang_up()
            sysop.wait_for_text("Connection lost.")
            assert sysop.wait_for_program_exit() == 0
    finally:
        caller.hang_up()
        node.remove()


def stdio_door(kind, node):
    """The door started with the caller on its standard input and output.
    Returns (process, caller, the pty slave the test keeps or None)."""
    command = [ARGS.build_dir / "slangor", "DOOR32.SYS"]
    log = open(node.dir / "stderr.txt", "w")
    options = dict(cwd=node.dir, stderr=log, start_new_session=True)
    if kind == "pty":
        caller, slave, _ = pty_line()
        process = subprocess.Popen(command, stdin=slave, stdout=slave, **options)
        return process, caller, slave
    if kind == "socket":
        ours, theirs = socket.socketpair()
        process = subprocess.Popen(command, stdin=theirs, stdout=theirs, **options)
        theirs.close()
        return process, e2e_callers.LineCaller(ours.fileno(), ours.fileno(), ours.close), None
    door_in, to_door = os.pipe()
    from_door, door_out = os.pipe()
    process = subprocess.Popen(command, stdin=door_in, stdout=door_out, **options)
    os.close(door_in)
    os.close(door_out)

    def close_both():
        os.close(to_door)
        os.close(from_door)
    return process, e2e_callers.LineCaller(from_door, to_door, close_both), None


def wait_exit(process, timeout=30):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("the door did not end within %d s" % timeout) from None


def test_doors_on_standard_input_and_output():
    for kind in ("pty", "socket", "pipe"):
        node = Node(content=SAMPLE.read_text())
        process, caller, slave = stdio_door(kind, node)
        try:
            if slave is not None:
                before = termios.tcgetattr(slave)
            received = play(caller)
            assert wait_exit(process) == 0, kind
            if kind == "socket":
                # A socket is a telnet connection, as it always was.
                assert received.startswith(e2e_callers.TELNET_OPENING), received[:20]
            else:
                assert b"\xff" not in received, "%s: telnet bytes %r" % (kind, received[:60])
            if slave is not None:
                # The terminal got its modes back when the call ended.
                assert termios.tcgetattr(slave)[3] == before[3], kind
            assert (node.dir / "stderr.txt").read_text() == "", kind
        finally:
            caller.hang_up()
            if slave is not None:
                os.close(slave)
            node.remove()


def test_hanging_up_standard_input_and_output_ends_the_call():
    for kind in ("pty", "socket", "pipe"):
        node = Node(content=SAMPLE.read_text())
        process, caller, slave = stdio_door(kind, node)
        try:
            if slave is not None:
                os.close(slave)
                slave = None
            play(caller, quit=False)
            started = time.monotonic()
            caller.hang_up()
            # "Connection lost." stands for 3 s before the door ends.
            assert wait_exit(process) == 0, kind
            print("%s: ended %.1f s after the hang-up" % (kind, time.monotonic() - started))
        finally:
            caller.hang_up()
            node.remove()


def test_hanging_up_a_tcp_socket_handed_over_as_the_line_ends_the_call():
    # A caller's close leaves a TCP socket readable, never hung up, until
    # the door's side closes too: the end must still be seen.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    ours = socket.create_connection(server.getsockname(), timeout=15)
    theirs, _ = server.accept()
    server.close()
    node = Node(content=door32(1, theirs.fileno()))
    caller = e2e_callers.LineCaller(ours.fileno(), ours.fileno(), ours.close)
    try:
        with open(node.dir / "stderr.txt", "w") as log, \
                open(node.dir / "console.txt", "wb") as console:
            process = subprocess.Popen([ARGS.build_dir / "slangor", "DOOR32.SYS"], cwd=node.dir,
                                       pass_fds=(theirs.fileno(),), stdin=subprocess.DEVNULL,
                                       stdout=console, stderr=log, start_new_session=True)
        theirs.close()
        play(caller, quit=False)
        caller.hang_up()
        assert wait_exit(process) == 0
        assert (node.dir / "stderr.txt").read_text() == ""
    finally:
        caller.hang_up()
        theirs.close()
        node.remove()


def run_door(program, *args, cwd=None):
    done = subprocess.run([str(ARGS.build_dir / program), *args], cwd=cwd, timeout=30,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def test_start_up_lines():
    assert run_door("slangor-os2") == (0, ["Example : slangor C:\\BBS\\DOOR32.SYS",
                                           "Local mode: slangor -L"])
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-serial-")) / "DOOR32.SYS.d"
    folder.mkdir()
    try:
        (folder / "notes.txt").write_text(door32(0, 0))
        assert run_door("slangor", "notes.txt", cwd=folder) == (
            1, ["ERROR: Unknown drop file type"])
        for comm_type in (1, 2):
            (folder / "DOOR32.SYS").write_text(door32(comm_type, 999))
            for program in ("slangor", "slangor-os2"):
                assert run_door(program, "DOOR32.SYS", cwd=folder) == (
                    1, ["ERROR: Unable to open communications port"]), (program, comm_type)
    finally:
        shutil.rmtree(folder.parent, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
