"""A caller's keys on the lines a BBS relays through the door's standard
input and output, and whose terminal that is.

Some BBS packages write DOOR32.SYS comm type 0 (local) for every call, with
the caller's socket on line 2, and run the door on a pty they relay to the
caller. That pty is the caller's: he must play the game on it and reach
none of the sysop's keys (ESC j is Alt-J, the shell). A call that is truly
local (-L, or comm type 0 without a connected socket) keeps them all.

On a pty or a pipe pair with the handle -1 the door sees the caller's
bytes as they come: Enter as CR LF or CR NUL from a terminal the BBS
relays, and DEL as the Backspace of most terminals.
"""

import fcntl
import os
import shutil
import socket
import struct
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
import test_serial_line as serial  # noqa: E402  (nodes and doors on standard streams)

ARGS = e2e.parse_args()
SECTIONS = serial.SECTIONS
DOG_LINE = "Where you been?"
OUTRO_LINE = SECTIONS["OUTRO"][-1]
MENU = e2e.MENU_PROMPT + " "
SHELL_PROMPT = "e2e-shell$ "
# How long the door is given to show a reaction that must not come.
QUIET = 1.0


def tcp_connection():
    """The two ends of a loopback TCP connection: (the BBS's, the caller's)."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        caller_end = socket.create_connection(server.getsockname())
        bbs_end, _ = server.accept()
    return bbs_end, caller_end


CONNECTIONS = [
    ("a socket pair", socket.socketpair),
    ("a TCP connection", tcp_connection),
]
PROGRAMS = [("slangor", " Linux version"), ("slangor-os2", " os/2 version")]


def door_on_a_relayed_pty(program, node, connection):
    """The door started as such a package starts it: a fresh 80x25 pty as
    its standard input and output, the caller's connection inherited and
    named on line 2. A shell started by the door would be /bin/sh with a
    prompt of its own. Returns (process, the caller on the pty's master)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm", COMSPEC="/bin/sh", SHELL="/bin/sh", PS1=SHELL_PROMPT)
    with open(node.dir / "stderr.txt", "wb") as err:
        process = subprocess.Popen([str(e2e.program(ARGS.build_dir, program)), "DOOR32.SYS"],
                                   cwd=node.dir, stdin=slave, stdout=slave, stderr=err, env=env,
                                   pass_fds=(connection.fileno(),), start_new_session=True)
    os.close(slave)
    return process, e2e_callers.LineCaller(master, master, lambda: os.close(master))


def since(caller, mark):
    return e2e_callers.to_text(caller.data[mark:])


def wait_at(caller, prompt, mark, what, timeout=e2e.DEFAULT_TIMEOUT):
    """Receives until the caller's text since mark ends with prompt, so the
    door sits at that prompt with nothing drawn after it."""
    deadline = time.monotonic() + timeout
    while not since(caller, mark).endswith(prompt):
        if time.monotonic() >= deadline:
            raise AssertionError("%s: timed out; received since then %r"
                                 % (what, caller.data[mark:][-2000:]))
        caller.recv_for(0.05)


def test_a_local_drop_file_naming_a_connected_socket_is_the_callers_pty():
    for program, platform_line in PROGRAMS:
        for connection_name, connect in CONNECTIONS:
            what = "%s, %s" % (program, connection_name)
            bbs_end, caller_end = connect()
            node = serial.Node(content=e2e.door32_sys(0, bbs_end.fileno()))
            marker = node.dir / "shell-ran"
            process, caller = door_on_a_relayed_pty(program, node, bbs_end)
            bbs_end.close()
            try:
                caller.recv_text(e2e.DISCLAIMER_QUESTION)
                mark = len(caller.data)
                caller.send("Y")
                caller.recv_text(e2e.MENU_PROMPT)
                assert platform_line in since(caller, mark), what

                # Alt-J as a terminal sends it, then two commands for a
                # shell, should one have opened meanwhile.
                mark = len(caller.data)
                caller.send("\x1bj")
                time.sleep(QUIET)
                caller.send("echo X$((6*7))\r")
                caller.send("touch %s\r" % marker)
                caller.recv_for(QUIET)
                text = since(caller, mark)
                assert "X42" not in text and SHELL_PROMPT.strip() not in text, \
                    "%s: a shell ran on the caller's pty: %r" % (what, text)
                assert not marker.exists(), "%s: the caller's command was run" % what
                # The ESC took its j along: the word prompt saw "echo..." alone.
                assert "ECHO X$(" in text and "JECHO" not in text, "%s: %r" % (what, text)
                wait_at(caller, MENU, mark, "%s: the menu after the commands" % what)

                mark = len(caller.data)
                caller.send("dog\r")
                caller.recv_text(e2e.PAUSE_PROMPT)
                assert DOG_LINE in since(caller, mark), "%s: no page for dog" % what
                mark = len(caller.data)
                caller.send(" ")
                wait_at(caller, MENU, mark, "%s: the menu after the page" % what)
                caller.send("q\r")
                caller.recv_text(OUTRO_LINE)
                assert serial.wait_exit(process) == 0, what

                text = e2e_callers.to_text(caller.data)
                # The pty carried the caller's screen alone: no sysop's
                # status line, no telnet.
                assert "Alt-Z Help" not in text, "%s: the sysop's console on the pty" % what
                assert b"\xff" not in caller.data, "%s: telnet bytes on the pty" % what
                # The socket stood for the caller; nothing went out on it.
                caller_end.settimeout(e2e.DEFAULT_TIMEOUT)
                assert caller_end.recv(4096) == b"", "%s: the door wrote to the socket" % what
                assert (node.dir / "stderr.txt").read_text() == "", what
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                caller.hang_up()
                caller_end.close()
                node.remove()


# Started in tmux as the sysop starts a door; each is a local call whose
# terminal is the sysop's. A listening socket on line 2 is no caller.
LISTENING_SOCKET_FD = 7
_ON_A_LISTENING_SOCKET = """
import os, socket, sys
server = socket.create_server(("127.0.0.1", 0))
os.dup2(server.fileno(), %d)
os.execv(sys.argv[1], sys.argv[1:])
""" % LISTENING_SOCKET_FD
LOCAL_CALLS = [
    ("-L", 0, None),
    ("comm type 0, line 2 the terminal", 0, None),
    ("comm type 0, line 2 a listening socket", LISTENING_SOCKET_FD, _ON_A_LISTENING_SOCKET),
]


def test_a_local_call_keeps_the_sysop_shell():
    door = e2e.program(ARGS.build_dir, "slangor")
    for name, handle, wrapper in LOCAL_CALLS:
        folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-local-keys-"))
        (folder / "DOOR32.SYS").write_text(e2e.door32_sys(0, handle), newline="")
        args = ["-L"] if name == "-L" else [str(folder / "DOOR32.SYS")]
        command = [door, *args] if wrapper is None else [sys.executable, "-c", wrapper, door, *args]
        try:
            with e2e_console.DoorShell(["env", "COMSPEC=/bin/sh", "PS1=" + SHELL_PROMPT, *command],
                                       cwd=folder) as sysop:
                if name == "-L":
                    sysop.wait_for_text("Enter your name:")
                    sysop.type("Sysop Sam")
                    sysop.send_keys("Enter")
                sysop.wait_for_text("(Y/N)")
                sysop.send_keys("Enter")
                sysop.wait_for_text(e2e.MENU_PROMPT)
                sysop.send_keys("M-j")
                sysop.wait_for_text(SHELL_PROMPT.strip())
                sysop.type("echo X$((6*7))")
                sysop.send_keys("Enter")
                sysop.wait_for_text(r"(?m)^X42$", regex=True)
                sysop.type("exit")
                sysop.send_keys("Enter")
                sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT,
                                      what="%s: the menu back after the shell" % name)
                sysop.type("q")
                sysop.send_keys("Enter")
                assert sysop.wait_for_program_exit() == 0, name
        finally:
            shutil.rmtree(folder, ignore_errors=True)


# Typed at the empty word prompt of a call on the standard streams, each
# picking DOG: (what, keys, the word prompt's echo).
WORD_KEYS = [
    ("dog CR NUL", "dog\r\x00", "DOG"),
    ("dog CR LF", "dog\r\n", "DOG"),
    ("dox DEL g CR", "dox\x7fg\r", "DOX\b \bG"),
]


def test_enter_pairs_and_del_on_a_pty_and_a_pipe():
    for kind in ("pty", "pipe"):
        node = serial.Node(content=e2e.door32_sys(1, -1))
        process, caller, slave = serial.stdio_door(kind, node)
        try:
            caller.recv_text(e2e.DISCLAIMER_QUESTION)
            mark = len(caller.data)
            caller.send("\r")
            wait_at(caller, MENU, mark, "%s: the menu" % kind)
            for name, keys, echo in WORD_KEYS:
                what = "%s: %s" % (kind, name)
                mark = len(caller.data)
                caller.send(keys)
                wait_at(caller, e2e.PAUSE_PROMPT, mark, "%s: the pause after the word" % what)
                page = since(caller, mark)
                assert page.startswith(echo + "\r\n"), "%s: the prompt took %r" % (what, page[:40])
                assert DOG_LINE in page, "%s: no page for dog: %r" % (what, page)
                # Nothing left of the Enter to end the pause.
                got = caller.recv_for(QUIET)
                assert got == b"", "%s: the pause was followed by %r" % (what, got)
                mark = len(caller.data)
                caller.send("x")
                wait_at(caller, MENU, mark, "%s: the menu after the pause" % what)
            caller.send("q\r")
            caller.recv_text(OUTRO_LINE)
            assert serial.wait_exit(process) == 0, kind
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            caller.hang_up()
            if slave is not None:
                os.close(slave)
            node.remove()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
