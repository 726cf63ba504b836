"""Stand-ins for the BBS packages sysops run the door under, one a package.

Each does what its package does when it runs a door, and nothing of the rest
of a BBS: it takes one caller on a loopback port, writes the DOOR32.SYS byte
for byte as the package does, starts the door's command as the package does
(its arguments, environment, working folder and inherited descriptors, on a
pty it relays or with a socket it listens on), ends it as the package does
when the caller hangs up, and then lets the caller go as the BBS would after
a door. The recipes of doc/sysops.md are what they run; the class of each
package says what it does and where that was read.

Run as a program for one call:

    python3 bbs_standins.py PACKAGE --home DIR --port-file FILE --log FILE \\
        [package options]

It writes the port it listens on to FILE once it listens, and the events of
the call to the log, one JSON object a line: "drop file" (its path), "door
started" (pid), "signal" (what it sent the door), "door exited" (its code,
or the signal that ended it), "done". The caller speaks no telnet here:
how a package talks to a telnet client before and after a door is not part
of how it runs one.
"""

import argparse
import codecs
import errno
import fcntl
import json
import os
import select
import signal
import socket
import struct
import termios
import time
from pathlib import Path

# The caller every stand-in has logged in.
CALLER = {"user id": 7, "real name": "Carla Caller", "alias": "carla", "security": 30,
          "node": 1}
FAREWELL = b"\r\nBack at the BBS.\r\n"


class Call:
    """One caller's call: the log, the listening port, the caller's socket."""

    def __init__(self, options):
        self.options = options
        self.home = Path(options.home)
        self._log = open(options.log, "a", buffering=1)
        self.caller = None

    def log(self, event, **fields):
        self._log.write(json.dumps(dict(fields, event=event)) + "\n")

    def accept_caller(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port_file = Path(self.options.port_file)
        port_file.with_suffix(".new").write_text(str(listener.getsockname()[1]))
        port_file.with_suffix(".new").rename(port_file)
        self.caller, _ = listener.accept()
        listener.close()
        return self.caller

    def write_drop_file(self, path, lines, line_end):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"".join(line.encode("cp437") + line_end for line in lines))
        self.log("drop file", path=str(path))

    def door_started(self, pid):
        self.log("door started", pid=pid)

    def send_signal(self, pid, number, group=False):
        try:
            os.kill(-pid if group else pid, number)
        except ProcessLookupError:
            return
        self.log("signal", signal=signal.Signals(number).name, group=group)

    def door_ended(self, status):
        if os.WIFSIGNALED(status):
            self.log("door exited", signal=signal.Signals(os.WTERMSIG(status)).name)
        else:
            self.log("door exited", code=os.WEXITSTATUS(status))

    def caller_connected(self):
        """Whether the caller is still on, without taking any of its keys."""
        try:
            return self.caller.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except BlockingIOError:
            return True
        except OSError:
            return False

    def let_caller_go(self):
        if self.caller_connected():
            try:
                self.caller.sendall(FAREWELL)
            except OSError:
                pass
        self.caller.close()
        self.log("done")


def reap(pid, block=True):
    """The wait status of the child pid once it ended, else None."""
    while True:
        try:
            done, status = os.waitpid(pid, 0 if block else os.WNOHANG)
        except InterruptedError:
            continue
        return status if done else None


def read_some(fd, size=4096):
    """Bytes from fd, or b"" at its end (a pty master reports EIO there)."""
    try:
        return os.read(fd, size)
    except OSError as failure:
        if failure.errno == errno.EIO:
            return b""
        raise


def set_window(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def exec_child(argv, env=None, cwd=None):
    """In a forked child: changes to cwd and runs argv; never returns. The
    child gets SIGPIPE at its default, which Python ignores."""
    try:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        if cwd:
            os.chdir(cwd)
        if env is None:
            os.execvp(argv[0], argv)
        os.execvpe(argv[0], argv, env)
    except OSError as failure:
        os.write(2, ("%s: %s\n" % (argv[0], failure)).encode())
    os._exit(127)


def fork_on_pty(slave_setup, child):
    """Forks a child whose standard streams are the slave side of a new
    pty, as forkpty does: a session of its own with the pty as its
    controlling terminal. slave_setup(slave) sets the pty's modes first;
    child() runs in the child. Returns (pid, master, slave)."""
    master, slave = os.openpty()
    slave_setup(slave)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            child()
        finally:
            os._exit(127)
    return pid, master, slave


# --- ENiGMA½ ------------------------------------------------------------------

class Enigma:
    """ENiGMA½'s door module abracadabra (core/abracadabra.js, core/door.js,
    core/dropfile.js).

    It writes door32.sys, in lower case, in its drop file folder's node<N>,
    with CR LF: comm type 2 and the handle -1 (the caller is on the door's
    standard input and output), 115200, the board's name, the user's id,
    real name and user name, security level, a fixed 546 minutes, ANSI, the
    node. It starts cmd with its args, {dropFilePath}, {dropFile}, {node} and
    {srvPort} replaced, in cwd (by default the folder of cmd), on a pty made
    by node-pty the size of the caller's terminal, in the environment env
    when the door's config has one (the whole environment then), else its
    own. With io: stdio it relays between the caller and the pty: the
    caller's bytes go to the pty as they come; the door's output is decoded
    with the encoding setting (cp437 by default), each LF made CR LF, and
    encoded for the caller's terminal, code page 437 for an ANSI BBS
    terminal as here. With io: socket it listens on a loopback port, relays
    between the caller and the first connection to it in the same way, and
    leaves the door's pty alone. A caller who hangs up gets the door a
    SIGHUP (node-pty's kill). When the door has ended, the drop file is
    deleted."""

    MINUTES = "546"

    def __init__(self, call, options):
        self.call = call
        self.options = options
        self.node_dir = call.home / "dropfiles" / ("node%d" % CALLER["node"])
        self.drop_file = self.node_dir / "door32.sys"
        self.encoding = {"cp437": "cp437", "utf8": "utf-8"}[options.encoding]
        self.decoder = None

    def run(self):
        caller = self.call.accept_caller()
        self.call.write_drop_file(self.drop_file, [
            "2", "-1", "115200", "Stand-in ENiGMA", str(CALLER["user id"]),
            CALLER["real name"], CALLER["alias"], str(CALLER["security"]), self.MINUTES, "1",
            str(CALLER["node"])], b"\r\n")
        server = None
        if self.options.io == "socket":
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            server.bind(("127.0.0.1", 0))
            server.listen(5)
        fields = {"dropFile": self.drop_file.name, "dropFilePath": str(self.drop_file),
                  "node": str(CALLER["node"]),
                  "srvPort": str(server.getsockname()[1]) if server else "-1"}
        argv = [self.options.cmd] + [arg.format(**fields) for arg in json.loads(self.options.args)]
        cwd = self.options.cwd or os.path.dirname(self.options.cmd)
        env = dict(json.loads(self.options.env)) if self.options.env else dict(os.environ)
        # node-pty names the terminal as TERM does, xterm without it.
        env.setdefault("TERM", "xterm")
        env["PWD"] = cwd
        caller.sendall(b"\x1b[0m\x1b[2J\x1b[1;1H")

        def pty_modes(slave):
            set_window(slave, 25, 80)

        pid, master, slave = fork_on_pty(pty_modes, lambda: exec_child(argv, env, cwd))
        os.close(slave)
        self.call.door_started(pid)
        door_io = master if server is None else None
        status = self.relay(pid, master, door_io, server)
        self.call.door_ended(status)
        os.close(master)
        if server:
            server.close()
        self.drop_file.unlink()
        if self.call.caller_connected():
            # Its own clean-up of what a door may have left on the screen.
            caller.sendall(b"\x1b[0m\x1b[25;80H\x1b[r\x1b[25;0H\r\n\r\n")
        self.call.let_caller_go()

    def to_caller(self, data):
        # One decoder for the whole call, so that a character cut between
        # two reads still arrives whole.
        text = self.decoder.decode(data).replace("\n", "\r\n")
        try:
            self.call.caller.sendall(text.encode("cp437", "replace"))
        except OSError:
            pass

    def relay(self, pid, master, door_io, server):
        self.decoder = codecs.getincrementaldecoder(self.encoding)("replace")
        caller = self.call.caller
        connection = None
        hung_up = False
        status = None
        while status is None:
            watched = [master]
            if not hung_up:
                watched.append(caller)
            if door_io is not None and door_io != master:
                watched.append(door_io)
            if server is not None and connection is None:
                watched.append(server)
            ready, _, _ = select.select(watched, [], [], 0.2)
            if caller in ready:
                data = caller.recv(4096)
                if not data:
                    hung_up = True
                    self.call.send_signal(pid, signal.SIGHUP)
                elif door_io == master:
                    os.write(master, data)
                elif door_io is not None:
                    door_io.sendall(data)
            if server is not None and server in ready:
                connection, _ = server.accept()
                door_io = connection
            if door_io is not None and door_io != master and door_io in ready:
                data = door_io.recv(4096)
                if data:
                    self.to_caller(data)
                else:
                    door_io = None
            if master in ready:
                data = read_some(master)
                # With io: socket the pty's output is nobody's.
                if data and door_io == master:
                    self.to_caller(data)
            status = reap(pid, block=False)
        if door_io == master:
            while True:
                ready, _, _ = select.select([master], [], [], 0.2)
                data = read_some(master) if ready else b""
                if not data:
                    break
                self.to_caller(data)
        if connection is not None:
            connection.close()
        return status


# --- MagickaBBS -----------------------------------------------------------------

class Magicka:
    """MagickaBBS's doors (src/doors.c: write_door32sys, rundoor,
    runexternal).

    It writes node<N>/door32.sys in its BBS path with CR LF: comm type 2,
    the caller's socket, 38400, "Magicka" and its version, the user's id,
    first and last name, login name, security level, minutes left, ANSI,
    the node. A socket door's command, with the node number and the socket
    appended, is split at its spaces and run in the BBS's own folder; it
    inherits the socket and the BBS's standard streams, and the BBS waits
    for it without reading the socket. A stdio door's command is run as it
    is with the node number and the socket as its arguments, on a pty of
    80 x 24 in the kernel's default modes, as the leader of a session of
    its own whose controlling terminal that is, with the pty on standard
    input and output, the BBS's standard error, and the socket inherited as
    well. The BBS keeps the slave side open and relays: the caller's bytes
    lose every LF and NUL and its telnet commands (answering DO, DONT, WILL
    and WONT BINARY itself, to the pty), the door's output gets each 0xFF
    doubled. The caller hanging up closes the pty (a hang-up for the door)
    and ends the BBS's process; a door's end stops the relay once the pty
    has been quiet for 5 seconds."""

    def __init__(self, call, options):
        self.call = call
        self.options = options
        self.drop_file = call.home / ("node%d" % CALLER["node"]) / "door32.sys"

    def run(self):
        caller = self.call.accept_caller()
        sock = caller.fileno()
        first, last = CALLER["real name"].split(" ", 1)
        self.call.write_drop_file(self.drop_file, [
            "2", str(sock), "38400", "Magicka 0.14", str(CALLER["user id"]),
            "%s %s" % (first, last), CALLER["alias"], str(CALLER["security"]),
            str(self.options.minutes), "1", str(CALLER["node"])], b"\r\n")
        os.set_inheritable(sock, True)
        node, socket_arg = str(CALLER["node"]), str(sock)
        if self.options.stdio:
            self.run_stdio(node, socket_arg)
        else:
            argv = ("%s %s %s" % (self.options.command, node, socket_arg)).split()
            pid = os.fork()
            if pid == 0:
                exec_child(argv, cwd=str(self.call.home))
            self.call.door_started(pid)
            self.call.door_ended(reap(pid))
            self.call.let_caller_go()

    def run_stdio(self, node, socket_arg):
        caller = self.call.caller
        master, slave = os.openpty()
        set_window(slave, 24, 80)
        argv = [self.options.command, node, socket_arg]
        pid = os.fork()
        if pid == 0:
            try:
                os.close(master)
                os.dup2(slave, 0)
                os.dup2(slave, 1)
                os.close(slave)
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 1)
                exec_child(argv)
            finally:
                os._exit(127)
        self.call.door_started(pid)
        status = None
        telnet = TelnetFilter(master)
        quiet_since = None
        while True:
            if status is None:
                status = reap(pid, block=False)
                if status is not None:
                    self.call.door_ended(status)
            ready, _, _ = select.select([master, caller], [], [], 0.2)
            if caller in ready:
                data = caller.recv(256)
                if not data:
                    os.close(master)
                    self.call.log("disconnect")
                    if status is None:
                        self.call.door_ended(reap(pid))
                    caller.close()
                    self.call.log("done")
                    return
                if status is None:
                    keys = telnet.keys(bytes(b for b in data if b not in (0x0A, 0x00)))
                    os.write(master, keys)
            if master in ready:
                data = read_some(master, 256)
                caller.sendall(data.replace(b"\xff", b"\xff\xff"))
            if ready:
                quiet_since = None
            elif status is not None:
                quiet_since = quiet_since or time.monotonic()
                if time.monotonic() - quiet_since >= 5:
                    break
        os.close(master)
        os.close(slave)
        self.call.let_caller_go()


class TelnetFilter:
    """Magicka's telnet filter of what a stdio door's caller sends: commands
    are taken out, IAC IAC is one 0xFF, and a DO, DONT, WILL or WONT of
    BINARY that changes its mode is answered, into the pty."""

    IAC, SB, SE, WILL, WONT, DO, DONT, BINARY = 255, 250, 240, 251, 252, 253, 254, 0

    def __init__(self, pty):
        self.pty = pty
        self.state = 0
        self.verb = None
        self.binary = False

    def keys(self, data):
        out = bytearray()
        for byte in data:
            if byte == self.IAC and self.state in (0, 1):
                if self.state == 1:
                    out.append(byte)
                self.state = 1 - self.state
            elif self.state == 1:
                if byte in (self.WILL, self.WONT, self.DO, self.DONT):
                    self.state, self.verb = 2, byte
                else:
                    self.state = 3 if byte == self.SB else 0
            elif self.state == 2:
                if byte == self.BINARY:
                    self.answer(self.verb)
                self.state = 0
            elif self.state == 3:
                if byte == self.SE:
                    self.state = 0
            else:
                out.append(byte)
        return bytes(out)

    def answer(self, verb):
        on = verb in (self.WILL, self.DO)
        if on != self.binary:
            self.binary = on
            reply = {self.WILL: self.DO, self.WONT: self.DONT, self.DO: self.WILL,
                     self.DONT: self.WONT}[verb]
            os.write(self.pty, bytes([self.IAC, reply, self.BINARY]))


# --- WWIV 5 -------------------------------------------------------------------------

# glibc's TTYDEF_* modes, which WWIV gives the pty of a STDIO chain, and its
# ttydefchars: an array laid out in the BSD order of c_cc, so that on Linux
# ^D is VINTR, DEL is VKILL, ^W is VEOF and ^C is VSTART.
TTYDEF_IFLAG = 0o26442   # BRKINT ISTRIP ICRNL IMAXBEL IXON IXANY
TTYDEF_OFLAG = 0o14005   # OPOST ONLCR TAB3
TTYDEF_LFLAG = 0o105033  # ECHO ICANON ISIG IEXTEN ECHOE ECHOKE ECHOCTL
TTYDEF_CFLAG = 0o2640    # CREAD CS7 PARENB HUPCL
TTYDEFCHARS = [4, 0, 0, 127, 23, 21, 18, 0, 3, 28, 26, 25, 17, 19, 22, 15, 1] + [0] * 15


class Wwiv:
    """WWIV 5's chains on Linux (bbs/dropfile.cpp, bbs/exec_unix.cpp,
    bbs/exec_socket.cpp, bbs/stuffin.cpp).

    It writes door32.sys in the instance's temp folder with LF: comm type 0
    (always, on Linux), the caller's socket, the speed, "WWIV" and its
    version, the user's number, real name and (upper-case) name, security
    level, the time left in seconds (60 times the minutes), ANSI, the
    instance. The chain's command line, its %E (the drop file's path), %N,
    %H and %Z replaced, is run by /bin/bash -c. The socket is inherited in
    every mode. Exec mode "none": the BBS stops reading the caller, drops
    the keys waiting, and starts the chain with its own standard streams
    (the BBS's terminal), then waits for it. STDIO: on a pty of 80 x 25 in
    the TTYDEF modes above, a session of its own; the BBS relays a byte at
    a time: from the caller it skips each IAC with the two bytes after it
    and drops ^C, passing everything else (a CR NUL as it is), from the
    door it makes each LF CR LF; the caller hanging up closes the pty.
    SOCK_UNIX and SOCK_PORT: the BBS listens on wwivexec.sock in the
    instance's scratch folder, or on a free TCP port, gives its path or port
    as %Z, starts the chain in a process group of its own with the BBS's
    standard streams, and waits 20 seconds for the door to connect; then
    it relays between the caller and that connection, looking every 100
    milliseconds. A door that never connects, and a caller who hangs up,
    get the chain's process group a SIGTERM, and a SIGKILL 3 seconds later
    if the chain has not ended. (WWIV listens on every address; the stand-in
    on loopback alone.)"""

    MINUTES = 253

    def __init__(self, call, options):
        self.call = call
        self.options = options
        self.instance = call.home / "e" / "1"
        self.drop_file = self.instance / "temp" / "door32.sys"

    def command_line(self, extra):
        fields = {"E": str(self.drop_file), "N": "1", "H": str(self.call.caller.fileno()),
                  "T": str(self.MINUTES), "I": str(self.drop_file.parent)}
        fields.update(extra)
        out, text = [], self.options.command
        i = 0
        while i < len(text):
            if text[i] == "%" and i + 1 < len(text):
                key = text[i + 1].upper()
                out.append("%" if key == "%" else fields.get(key, ""))
                i += 2
            else:
                out.append(text[i])
                i += 1
        return "".join(out)

    def run(self):
        caller = self.call.accept_caller()
        sock = caller.fileno()
        self.call.write_drop_file(self.drop_file, [
            "0", str(sock), "38400", "WWIV 5.9.0", str(CALLER["user id"]),
            CALLER["real name"], CALLER["alias"].upper(), str(CALLER["security"]),
            str(60 * self.MINUTES), "1", str(CALLER["node"])], b"\n")
        os.set_inheritable(sock, True)
        mode = self.options.mode
        if mode == "none":
            self.drain_waiting_keys()
            pid = self.spawn(self.command_line({}))
            self.call.door_ended(reap(pid))
        elif mode == "stdio":
            self.drain_waiting_keys()
            self.run_stdio(self.command_line({}))
        else:
            self.run_socket_door(mode)
        self.call.let_caller_go()

    def drain_waiting_keys(self):
        while True:
            ready, _, _ = select.select([self.call.caller], [], [], 0)
            if not ready or not self.call.caller.recv(512, socket.MSG_DONTWAIT):
                return

    def spawn(self, command, own_group=False):
        pid = os.fork()
        if pid == 0:
            if own_group:
                os.setpgid(0, 0)
            exec_child(["/bin/bash", "-c", command])
        if own_group:
            try:
                os.setpgid(pid, pid)
            except OSError:
                pass
        self.call.door_started(pid)
        return pid

    def run_stdio(self, command):
        def pty_modes(slave):
            cc = [bytes([c]) for c in TTYDEFCHARS]
            termios.tcsetattr(slave, termios.TCSANOW, [
                TTYDEF_IFLAG, TTYDEF_OFLAG, TTYDEF_CFLAG, TTYDEF_LFLAG,
                termios.B9600, termios.B9600, cc])
            set_window(slave, 25, 80)

        pid, master, slave = fork_on_pty(
            pty_modes, lambda: exec_child(["/bin/bash", "-c", command]))
        os.close(slave)
        self.call.door_started(pid)
        caller = self.call.caller
        status = None
        while status is None:
            ready, _, _ = select.select([master, caller], [], [], 1)
            if caller in ready:
                byte = caller.recv(1)
                if not byte:
                    break
                if byte == b"\xff":
                    if not caller.recv(1) or not caller.recv(1):
                        break
                elif byte != b"\x03":
                    os.write(master, byte)
            if master in ready:
                byte = read_some(master, 1)
                if byte:
                    caller.sendall(b"\r\n" if byte == b"\n" else byte)
            status = reap(pid, block=False)
        if status is None:
            os.close(master)
            self.call.door_ended(reap(pid))
        else:
            self.call.door_ended(status)
            os.set_blocking(master, False)
            while True:
                try:
                    data = read_some(master)
                except BlockingIOError:
                    break
                if not data:
                    break
                caller.sendall(data.replace(b"\n", b"\r\n"))
            os.close(master)

    def run_socket_door(self, mode):
        if mode == "sock_unix":
            path = self.instance / "scratch" / "wwivexec.sock"
            path.parent.mkdir(parents=True, exist_ok=True)
            if path.exists():
                path.unlink()
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(str(path))
            z = str(path)
        else:
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind(("127.0.0.1", 0))
            z = str(server.getsockname()[1])
        server.listen(1)
        pid = self.spawn(self.command_line({"Z": z}), own_group=True)
        ready, _, _ = select.select([server], [], [], 20)
        if not ready:
            self.terminate(pid)
        else:
            door, _ = server.accept()
            door.setblocking(False)
            if self.pump(pid, door) != "process exit":
                self.terminate(pid)
            door.close()
        server.close()
        self.call.door_ended(reap(pid))

    def pump(self, pid, door):
        caller = self.call.caller
        count = 0
        while True:
            try:
                data = door.recv(1024)
                if not data:
                    return "socket error"
                caller.sendall(data)
            except BlockingIOError:
                pass
            if not self.call.caller_connected():
                return "socket error"
            ready, _, _ = select.select([caller], [], [], 0)
            if ready:
                data = caller.recv(1024)
                if data:
                    door.sendall(data)
            count += 1
            if count >= 10:
                count = 0
                if not still_running(pid):
                    return "process exit"
            time.sleep(0.1)

    def terminate(self, pid):
        self.call.send_signal(pid, signal.SIGTERM, group=True)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if not still_running(pid):
                return
            time.sleep(0.05)
        self.call.send_signal(pid, signal.SIGKILL, group=True)


def still_running(pid):
    """Whether the child pid has not ended, leaving it to be reaped."""
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
    except ChildProcessError:
        return False


PACKAGES = {"enigma": Enigma, "magicka": Magicka, "wwiv": Wwiv}


def parse_options(argv=None):
    parser = argparse.ArgumentParser(description="one call through a BBS package's door runner")
    sub = parser.add_subparsers(dest="package", required=True)
    for name in PACKAGES:
        one = sub.add_parser(name)
        one.add_argument("--home", required=True, help="the BBS's folder")
        one.add_argument("--port-file", required=True)
        one.add_argument("--log", required=True)
        if name == "enigma":
            one.add_argument("--cmd", required=True)
            one.add_argument("--args", default="[]", help="a JSON list")
            one.add_argument("--cwd", default=None)
            one.add_argument("--env", default=None, help="a JSON object: the whole environment")
            one.add_argument("--io", choices=("stdio", "socket"), default="stdio")
            one.add_argument("--encoding", choices=("cp437", "utf8"), default="cp437")
        elif name == "magicka":
            one.add_argument("--command", required=True)
            one.add_argument("--stdio", action="store_true")
            one.add_argument("--minutes", type=int, default=45)
        else:
            one.add_argument("--command", required=True, help="the chain's command line")
            one.add_argument("--mode", choices=("none", "stdio", "sock_unix", "sock_port"),
                             required=True)
    return parser.parse_args(argv)


def main(argv=None):
    options = parse_options(argv)
    # A relay writing to a caller who is gone gets an error, not its end.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    call = Call(options)
    PACKAGES[options.package](call, options).run()


if __name__ == "__main__":
    main()
