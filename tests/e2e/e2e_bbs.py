"""The test BBS as the end-to-end tests start it: on a free loopback port
with its output in files (Bbs), for one caller in tmux as the sysop sees it
(SysopBbs), or from a shell in tmux until it is stopped (BbsInShell); and a
telnet caller's call through it."""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import e2e_callers
import e2e_console
import e2e_processes
import e2e_util as e2e


# --- The test BBS on a loopback port ----------------------------------------

class Bbs:
    """The test BBS on a free loopback port, its output kept in files.

    stdout (also the door's local console) and stderr go to files rather than
    pipes, so a chatty door can never block on a pipe nobody reads. Drop files
    go to a private node folder, so tests running side by side never share one.

    Its callers are raw sockets that speak no telnet, so the BBS starts the
    door without its login negotiation unless negotiate is true.
    """

    def __init__(self, build_dir, door, args=(), once=False, env=None, cwd=None,
                 stdin=subprocess.DEVNULL, timeout=e2e.DEFAULT_TIMEOUT, negotiate=False,
                 **popen_args):
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-bbs-"))
        self.node_dir = self.workdir / "nodes"
        self.log_path = self.workdir / "bbs.log"
        self.stdout_path = self.workdir / "stdout"
        self.stderr_path = self.workdir / "stderr"
        command = [str(e2e.program(build_dir, "slangor-bbs")), "--door", str(door),
                   "--port", "0", "--node-dir", str(self.node_dir), "--log", str(self.log_path)]
        if once:
            command.append("--once")
        if not negotiate:
            command.append("--no-negotiation")
        command += [str(a) for a in args]
        self.command = command
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, stdin=stdin, stdout=out, stderr=err,
                                            env=env, cwd=cwd, **popen_args)
        # The telnet port (none with --no-telnet) and, with --web, the web
        # page's: each as the BBS printed it.
        self.address = self.port = self.web_address = self.web_port = None
        telnet = "--no-telnet" not in command
        web = any(a == "--web" or a.startswith("--web=") for a in command)
        if telnet:
            self.address, self.port = self._wait_for_line(e2e.LISTENING_LINE, timeout)
        if web:
            self.web_address, self.web_port = self._wait_for_line(e2e.WEB_PAGE_LINE, timeout)

    def _wait_for_line(self, pattern, timeout):
        def listening():
            match = pattern.search(self.stdout())
            if match:
                return match
            if self.process.poll() is not None:
                raise AssertionError("slangor-bbs ended with code %s before listening:\n%s"
                                     % (self.process.returncode, self.stderr()))
            return None
        match = e2e.wait_until(listening, timeout, "slangor-bbs to listen")
        return match.group(1).strip("[]"), int(match.group(2))

    def stdout(self):
        return self.stdout_path.read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def drop_file(self, node=1):
        return self.node_dir / ("node%d" % node) / "door32.sys"

    def wait_for_log(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        return e2e.wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def wait(self, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits for the BBS to end (as with --once) and returns its exit code."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("slangor-bbs still running after %.1fs" % timeout) from None

    def stop(self):
        """Stops the BBS (it passes the stop on to a running door)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.stop()
        if kind is not None:
            sys.stdout.write("--- slangor-bbs stderr ---\n%s--- end ---\n" % self.stderr()[-4000:])
        shutil.rmtree(self.workdir, ignore_errors=True)
        return False


# --- The test BBS in tmux ---------------------------------------------------

class SysopBbs(e2e_console.Tmux):
    """The test BBS for one caller (--once) in tmux, so that its terminal is
    the door's local console as the sysop sees it. The log goes to a file in
    a private folder, with the node folders. As with Bbs, the login
    negotiation is only for callers that speak telnet (negotiate=True)."""

    def __init__(self, build_dir, door=None, args=(), width=80, height=25,
                 timeout=e2e.DEFAULT_TIMEOUT, env=None, negotiate=False, settings_after=False,
                 own_session=False):
        build_dir = Path(build_dir)
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-sysop-"))
        self.log_path = self.workdir / "bbs.log"
        self.settings_path = self.workdir / "stty"
        command = [e2e.program(build_dir, "slangor-bbs"), "--door",
                   door or e2e.program(build_dir, "slangor"),
                   "--port", "0", "--once", "--node-dir", self.workdir / "nodes",
                   "--log", self.log_path, *([] if negotiate else ["--no-negotiation"]), *args]
        command = [str(c) for c in command]
        if own_session:
            # The BBS and its door in a session of their own, without a
            # controlling terminal: the sysop's terminal closing sends them
            # no SIGHUP (close_terminal).
            command = ["setsid", "-w", *command]
        if settings_after:
            # The terminal's modes as the BBS and its door left them; the
            # exit status stays the BBS's.
            command = "%s; code=$?; stty -a > %s 2>&1; (exit $code)" % (
                shlex.join(command), shlex.quote(str(self.settings_path)))
        super().__init__(command, width=width, height=height, env=env)
        self.width, self.height = width, height
        self._own_session = own_session

        def listening(pattern):
            def found():
                match = pattern.search(self.log())
                if match:
                    return match
                if self.exit_status() is not None:
                    raise AssertionError("slangor-bbs ended before listening:\n%s"
                                         % self.capture())
                return None
            return int(e2e.wait_until(found, timeout, "slangor-bbs to listen").group(2))
        arguments = [str(a) for a in args]
        self.port = None if "--no-telnet" in arguments else listening(e2e.LOGGED_LISTENING_LINE)
        # With --web, the port of the web page (and its WebSocket).
        self.web_port = None
        if any(a == "--web" or a.startswith("--web=") for a in arguments):
            self.web_port = listening(e2e.LOGGED_WEB_PAGE_LINE)

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def wait_for_log(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        return e2e.wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def cells(self, keep_blanks=False):
        """The sysop's screen as rows of Cells (see parse_cells); keep_blanks
        keeps the blanks at line ends with their colours (capture-pane -N)."""
        if keep_blanks:
            captured = self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        else:
            captured = self.capture(escapes=True)
        return e2e_console.parse_cells(captured, self.width, self.height)

    def check_clean_end(self, what="the call", timeout=e2e.DEFAULT_TIMEOUT * 4):
        """Checks the call ended in order: exit code 0 from door and BBS, the
        terminal's modes back (needs settings_after) and nothing left running."""
        try:
            status = self.wait_for_exit(timeout)
        except AssertionError:
            raise AssertionError("%s: still running; log:\n%s" % (what, self.log())) from None
        log = self.log()
        assert "caller 1: door exited with code 0" in log, "%s:\n%s" % (what, log)
        assert "killed by signal" not in log, "%s:\n%s" % (what, log)
        assert status == 0, "%s: the BBS ended with %r" % (what, status)
        e2e_console.assert_cooked(e2e.wait_until(lambda: self.settings_path.exists()
                                                 and self.settings_path.read_text(), timeout,
                                                 "the terminal's modes"), what)
        e2e_processes.assert_nothing_left(self.workdir, what)

    def kill(self):
        super().kill()
        if self._own_session:
            # Outside tmux's session the BBS and its door outlive it.
            e2e_processes.kill_all(e2e_processes.programs_running_with(str(self.workdir)))
        shutil.rmtree(self.workdir, ignore_errors=True)


class BbsInShell(e2e_console.DoorShell):
    """The test BBS serving callers until it is stopped with SIGTERM, started
    from a shell in tmux; then the shell's prompt, where the terminal's modes
    can be read."""

    def __init__(self, build_dir, args=(), negotiate=False, timeout=e2e.DEFAULT_TIMEOUT):
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-shell-"))
        self.log_path = self.workdir / "bbs.log"
        command = [e2e.program(build_dir, "slangor-bbs"),
                   "--door", e2e.program(build_dir, "slangor"),
                   "--port", "0", "--node-dir", self.workdir / "nodes", "--log", self.log_path,
                   *([] if negotiate else ["--no-negotiation"]), *args]
        super().__init__(command)
        match = e2e.wait_until(lambda: re.search(r"listening on \S+:(\d+)$", self.log(), re.M),
                               timeout, "slangor-bbs to listen")
        self.port = int(match.group(1))

    def log(self):
        return self.log_path.read_text("utf-8", "replace") if self.log_path.exists() else ""

    def wait_for_log(self, text, timeout=e2e.DEFAULT_TIMEOUT):
        return e2e.wait_until(lambda: text in self.log(), timeout, "%r in the BBS log" % text)

    def stop_and_check(self, timeout=e2e.DEFAULT_TIMEOUT * 4):
        """Stops the BBS with SIGTERM, as a system shutting down does, and
        checks it ended with 0, left the terminal in its modes and nothing
        running."""
        bbs = [pid for pid in e2e_processes.programs_running_with(str(self.workdir))
               if Path(os.readlink("/proc/%d/exe" % pid)).name == "slangor-bbs"]
        assert len(bbs) == 1, "BBS processes: %r" % bbs
        os.kill(bbs[0], signal.SIGTERM)
        code = self.wait_for_program_exit(timeout)
        assert code == 0, "the BBS ended with %r; log:\n%s" % (code, self.log()[-3000:])
        e2e_console.assert_cooked(self.terminal_settings(timeout), "after the BBS")
        e2e_processes.assert_nothing_left(self.workdir, "after the BBS")

    def kill(self):
        super().kill()
        shutil.rmtree(self.workdir, ignore_errors=True)


# --- A telnet call through the test BBS -------------------------------------

def answer_login(caller, timeout=e2e.DEFAULT_TIMEOUT):
    """Plays a telnet client's part in the BBS's login: waits for its offer
    of ECHO and SUPPRESS-GO-AHEAD and agrees to both."""
    iac, will, do = e2e_callers.IAC, e2e_callers.WILL, e2e_callers.DO
    offer = bytes([iac, will, 1, iac, will, 3])
    caller.recv_until(lambda data: data.startswith(offer), timeout)
    caller.send(bytes([iac, do, 1, iac, do, 3]))


def telnet_call(build_dir):
    """Starts the door behind the test BBS for one caller and connects a raw
    caller whose every send goes out at once as its own segment."""
    bbs = Bbs(build_dir, e2e.program(build_dir, "slangor"), once=True)
    caller = e2e_callers.Caller(bbs.port)
    caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return bbs, caller


def end_telnet_call(bbs, caller, enter=b"\r"):
    """Quits from the menu and checks the door ended well and left the
    socket to the BBS, whose farewell the caller receives."""
    caller.send(b"q" + enter)
    data = caller.recv_until_closed()
    assert e2e.FAREWELL in e2e_callers.to_text(data), data[-300:]
    assert bbs.wait() == 0
    assert "caller 1: door exited with code 0" in bbs.log(), bbs.log()
