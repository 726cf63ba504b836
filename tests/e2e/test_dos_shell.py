"""The DOS program's sysop shell: Alt-J runs the program COMSPEC names on the
sysop's console (a tmux pane) and the door comes back as it was. On the serial
line the caller is the master side of a pty pair, as in test_dos_fossil.py.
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
SHELLED = "* Sysop has shelled to the OS..."
RETURNED = "* Sysop has returned from shell..."
NOTE = 'Type "EXIT" to return to door...'
SHELL_PROMPT = "dos-shell>"
DISCLAIMER_LINE = e2e.screen_sections(ARGS.source_dir / "data" / "sl-scr.1")["DISCLAIMER"][1]

# Stands for COMMAND.COM: notes its arguments and the files it was handed,
# then answers lines until EXIT.
SCRIPT = """#!/bin/sh
echo "$#" > "{dir}/args"
ls -l /proc/$$/fd > "{dir}/fds"
while printf '%s ' '{prompt}' && read line; do
  case "$line" in
    exit|EXIT) break ;;
  esac
  echo "said $line"
done
"""


class Node:
    """A folder with the screen file, DOOR.SYS and the interpreter script."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="slangor-e2e-dosshell-"))
        shutil.copy(ARGS.source_dir / "data" / "sl-scr.1", self.dir / "sl-scr.1")
        (self.dir / "DOOR.SYS").write_text(e2e.dos_door_sys(), newline="")
        self.script = self.dir / "command.sh"
        self.script.write_text(SCRIPT.format(dir=self.dir, prompt=SHELL_PROMPT))
        self.script.chmod(0o755)

    def read(self, name):
        path = self.dir / name
        return path.read_text() if path.exists() else ""

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class LocalDosDoor(e2e_console.LocalDoor):
    def __init__(self, node, comspec):
        super().__init__(ARGS.build_dir, "COMSPEC=" + comspec, str(DOOR), "-L",
                         cwd=str(node.dir), door="env")


def shell_and_back(sysop):
    """Alt-J, a line typed to the interpreter, EXIT; returns the screen rows."""
    sysop.send_keys("M-j")
    rows = sysop.wait_for_screen(lambda rows: SHELL_PROMPT in "\n".join(rows),
                                 what="the interpreter's prompt")
    assert rows[0] == NOTE, rows[:3]
    sysop.type("hello")
    sysop.send_keys("Enter")
    sysop.wait_for_text("said hello")
    sysop.type("EXIT")
    sysop.send_keys("Enter")
    return sysop.wait_for_screen(lambda rows: RETURNED in rows, what="the door back")


def test_the_local_door_comes_back_exactly():
    node = Node()
    try:
        with LocalDosDoor(node, str(node.script)) as sysop:
            sysop.start_game()
            before_rows, before_cells, before_cursor = sysop.rows(), sysop.cells(), sysop.cursor()
            assert before_cursor == (len(e2e.MENU_PROMPT) + 2, 20), before_cursor

            rows = shell_and_back(sysop)
            assert node.read("args").strip() == "0", node.read("args")
            assert rows[:20] == before_rows[:20], "\n".join(rows)
            assert sysop.cells()[:20] == before_cells[:20], "the colours changed"
            assert rows[20:22] == [SHELLED, RETURNED], rows[20:23]
            # The status line is drawn again; its minutes may have moved on.
            before_status, after_status = e2e.caller_status(before_rows[24]), \
                e2e.caller_status(rows[24])
            assert after_status and after_status[:2] == before_status[:2], rows[24]
            colours = [[(c.fg, c.bg, c.attrs) for c in cells[24]]
                       for cells in (before_cells, sysop.cells())]
            assert colours[0] == colours[1], "the status line's colours changed"
            assert sysop.cursor() == (1, 23), sysop.cursor()

            # The prompt the sysop was at goes on waiting.
            sysop.pick("q")
            assert sysop.wait_for_program_exit() == 0
    finally:
        node.remove()


def test_an_unset_comspec_gives_both_messages_at_once():
    node = Node()
    try:
        with LocalDosDoor(node, "") as sysop:
            sysop.start_game()
            before_rows = sysop.rows()
            sysop.send_keys("M-j")
            rows = sysop.wait_for_screen(lambda rows: rows[20:22] == [SHELLED, RETURNED],
                                         what="both messages")
            assert rows[:20] == before_rows[:20], "\n".join(rows)
            assert not node.read("args"), "something ran"
            sysop.pick("q")
            assert sysop.wait_for_program_exit() == 0
    finally:
        node.remove()


def test_the_callers_line_stays_out_of_the_shell():
    node, caller = Node(), e2e_callers.pty_caller()
    try:
        command = ["env", "SLANGOR_FOSSIL_COM1=" + caller.device, "COMSPEC=" + str(node.script),
                   DOOR, "DOOR.SYS"]
        with e2e_console.DoorShell(command, cwd=str(node.dir)) as sysop:
            caller.recv_text(DISCLAIMER_LINE)
            caller.send("\r")
            caller.recv_text(e2e.MENU_PROMPT)
            sysop.wait_for_screen(lambda rows: e2e.MENU_PROMPT in "\n".join(rows[:24]),
                                  what="the menu on the sysop's screen")
            mark = len(caller.data)

            sysop.send_keys("M-j")
            sysop.wait_for_screen(lambda rows: SHELL_PROMPT in "\n".join(rows),
                                  what="the interpreter's prompt")
            caller.recv_text(SHELLED)
            # A key the caller types meanwhile waits for the door's return.
            caller.send("x")
            fds = e2e.wait_until(lambda: node.read("fds"), what="the descriptor listing")
            assert caller.device not in fds, "the shell holds the caller's line:\n" + fds
            assert "/dev/" in fds, fds
            sysop.type("EXIT")
            sysop.send_keys("Enter")
            sysop.wait_for_screen(lambda rows: RETURNED in rows, what="the door back")
            caller.recv_text(RETURNED + "\r\nX")
            seen = e2e.strip_ansi(e2e_callers.to_text(caller.data[mark:]))
            assert seen == "\r\n%s\r\n%s\r\nX" % (SHELLED, RETURNED), repr(seen)

            caller.send("\bq\r")
            assert sysop.wait_for_program_exit() == 0
    finally:
        caller.hang_up()
        node.remove()


if __name__ == "__main__":
    # Without tmux every test fails at once, saying so (e2e_console.Tmux).
    e2e.run_tests(globals(), ARGS)
