"""The DOS program on a serial line: a pty pair stands for the modem, its
slave side is the FOSSIL emulator's COM1 and the test is the caller on the
master side; the sysop's console is a tmux pane.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
DOOR = e2e.program(ARGS.build_dir, "slangor-dos")
SECTIONS = e2e.screen_sections(ARGS.source_dir / "data" / "sl-scr.1")
DISCLAIMER_LINE = SECTIONS["DISCLAIMER"][1]


class DosNode:
    """A node directory with DOOR.SYS and the screen file, and the FOSSIL log."""

    def __init__(self, screen_file=True, **door_sys_fields):
        self.dir = Path(tempfile.mkdtemp(prefix="slangor-e2e-dos-"))
        (self.dir / "DOOR.SYS").write_text(e2e.dos_door_sys(**door_sys_fields), newline="")
        if screen_file:
            shutil.copy(ARGS.source_dir / "data" / "sl-scr.1", self.dir / "sl-scr.1")
        self.log_path = self.dir / "fossil.log"

    def door(self, com1):
        """The door in tmux with COM1 mapped to com1 ("" for no device)."""
        command = ["env", "SLANGOR_FOSSIL_COM1=" + com1, "SLANGOR_FOSSIL_LOG=" + str(self.log_path),
                   DOOR, "DOOR.SYS"]
        return e2e_console.DoorShell(command, cwd=self.dir)

    def log(self):
        return self.log_path.read_text() if self.log_path.exists() else ""

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def test_a_call_over_the_serial_line():
    node, caller = DosNode(), e2e_callers.pty_caller()
    try:
        with node.door(caller.device) as sysop:
            caller.recv_text(DISCLAIMER_LINE)
            caller.send("\r")
            caller.recv_text(e2e.MENU_PROMPT)
            rows = sysop.wait_for_screen(lambda rows: e2e.MENU_PROMPT in "\n".join(rows[:24]),
                                         what="the menu on the sysop's screen")
            # The status line came through the colour text screen.
            status = e2e.caller_status(rows[24])
            assert status is not None and status[:2] == ("Stud", "2400"), rows[24]
            assert "dos" in "\n".join(rows), "no platform word:\n%s" % "\n".join(rows)

            caller.send("dog\r")
            text = caller.recv_text(e2e.PAUSE_PROMPT)
            for line in SECTIONS["DOG"][1:]:
                assert line in text, "caller: no %r in the page" % line
            # An ANSI cursor key from the caller is swallowed whole.
            caller.send("\x1b[A\r")
            caller.data = b""
            caller.recv_text(e2e.MENU_PROMPT)

            caller.send("q\r")
            caller.recv_text(SECTIONS["OUTRO"][-1])
            assert sysop.wait_for_program_exit() == 0
        log = node.log()
        assert "init port 0 device '%s'" % caller.device in log, log
        assert "line A3" in log, log
        assert log.rstrip().endswith("deinit port 0"), log
    finally:
        caller.hang_up()
        node.remove()


def test_a_lost_connection_ends_the_call():
    node, caller = DosNode(), e2e_callers.pty_caller()
    try:
        with node.door(caller.device) as sysop:
            caller.recv_text(DISCLAIMER_LINE)
            caller.send("\r")
            caller.recv_text(e2e.MENU_PROMPT)
            caller.hang_up()
            sysop.wait_for_text("Connection lost.")
            assert sysop.wait_for_program_exit() == 0
        assert "deinit port 0" in node.log(), node.log()
    finally:
        caller.hang_up()
        node.remove()


def test_without_a_device_the_port_does_not_open():
    node = DosNode()
    try:
        with node.door("") as sysop:
            code = sysop.wait_for_program_exit()
            screen = sysop.capture()
            assert "ERROR: Unable to open communications port" in screen, screen
            assert code == 1, code
        log = node.log()
        assert "init port 0 device '' failed" in log, log
        assert "deinit" not in log, log
    finally:
        node.remove()


def test_a_missing_screen_file_ends_with_its_error_number():
    node, caller = DosNode(screen_file=False), e2e_callers.pty_caller()
    try:
        with node.door(caller.device) as sysop:
            assert sysop.wait_for_program_exit() == 2
            # The report comes once the call has ended and the terminal is
            # the shell's again: it echoes and runs what is typed.
            rows = sysop.wait_for_screen(
                lambda rows: any(r.startswith(e2e_console.DoorShell.PROMPT.strip()) for r in rows),
                what="the shell's prompt")
            assert "Runtime error 2" in "\n".join(rows), "\n".join(rows)
            sysop.type("echo sane-$((40+2))")
            sysop.send_keys("Enter")
            sysop.wait_for_text("sane-42")
        assert "deinit port 0" in node.log(), node.log()
    finally:
        caller.hang_up()
        node.remove()


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        raise SystemExit("tmux is not installed")
    e2e.run_tests(globals())
