"""The recipes of doc/sysops.md, each run as a sysop copies it against a
stand-in for its BBS package (bbs_standins.py) with a caller on a raw TCP
socket: played to Q (the disclaimer's Y, the DOG page, Q, the door's exit
code 0) and, in a second call, hung up (the door's exit code 0 just the
same). The wrappers of examples/bbs/ are run as they are; the door is the
build's, in place of /usr/bin/slangor. The stand-ins' homes have a space in
their path, as a sysop's may.

Also here: the guide's hand-over examples, socat standing in for a BBS that
puts its caller on the door's standard input and output (a socket pair, a
pty), each run as written with the caller the guide names; the door with -1
on line 2 follows its standard input's kind whatever line 1 says (1 or 2);
and the wrapper that mends a drop file keeps every line's end.
"""

import json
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_standins as standins  # noqa: E402
import e2e_util as e2e  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402
import e2e_processes  # noqa: E402

ARGS = e2e.parse_args()
DOOR = e2e.program(ARGS.build_dir, "slangor")
STANDINS = Path(__file__).resolve().parent / "bbs_standins.py"
EXAMPLES = ARGS.source_dir / "examples" / "bbs"
GUIDE = ARGS.source_dir / "doc" / "sysops.md"
SECTIONS = e2e.screen_sections(ARGS.source_dir / "data" / "sl-scr.1")
SOCAT = shutil.which("socat")
# A hang-up ends the call within 5 s of the signal; "Connection lost."
# stands 3 s of that on screen.
HANG_UP_TIMEOUT = 20.0


# --- The recipes, as the guide has them ------------------------------------------

def recipe(name):
    """The code block after <!-- recipe: NAME --> in doc/sysops.md."""
    match = re.search(r"<!-- recipe: %s -->\n```[a-z]*\n(.*?)```" % re.escape(name),
                      GUIDE.read_text(), re.S)
    assert match, "doc/sysops.md has no recipe %r" % name
    return match.group(1)


def settings(block):
    """The key: value lines of an ENiGMA config block (HJSON): a value that
    opens a list or an object is JSON, any other a plain string."""
    found = {}
    for line in block.splitlines():
        key, colon, value = line.strip().partition(":")
        value = value.strip()
        if not colon or not value or value == "{":
            continue
        found[key] = json.loads(value) if value[0] in "[{" else value
    return found


def ini_command(block):
    return re.search(r"^command = (.+)$", block, re.M).group(1)


def installed(text, door):
    """A recipe's text with the door and the wrappers where this test has
    them: /usr/bin/slangor is door, /opt/slangor/ the examples folder."""
    return text.replace("/usr/bin/slangor", str(door)).replace("/opt/slangor/",
                                                                str(EXAMPLES) + "/")


# --- One call through a stand-in -------------------------------------------------

class Standin:
    """A stand-in BBS for one caller, in a private folder, and the caller on
    a raw socket. With console=True it runs in tmux, whose terminal is the
    BBS's own (the sysop's); otherwise in the background."""

    def __init__(self, package, options, env=None, console=False):
        """options(standin) gives the stand-in's own options, env(standin)
        what its environment (the BBS's) has besides the test's."""
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-recipes-"))
        self.home = self.workdir / "BBS home"
        self.home.mkdir()
        self.log_path = self.workdir / "events"
        self.port_path = self.workdir / "port"
        self.output_path = self.workdir / "output"
        self.code_path = self.workdir / "door-code"
        self.shim = None
        argv = [sys.executable, str(STANDINS), package, "--home", str(self.home),
                "--port-file", str(self.port_path), "--log", str(self.log_path),
                *[str(o) for o in options(self)]]
        env = env(self) if env else {}
        self.env = {k: v for k, v in os.environ.items() if k != "SLANGOR_CHARSET"}
        self.env.update(env)
        self.process = self.console = None
        if console:
            assignments = ["%s=%s" % kv for kv in env.items()]
            self.console = e2e_console.DoorShell(
                (["env", *assignments] if assignments else []) + argv, cwd=self.workdir)
        else:
            with open(self.output_path, "wb") as out:
                self.process = subprocess.Popen(argv, env=self.env, cwd=self.workdir,
                                                stdin=subprocess.DEVNULL, stdout=out,
                                                stderr=subprocess.STDOUT)
        self.caller = None
        try:
            port = e2e.wait_until(lambda: e2e.read_number(self.port_path),
                                  what="the stand-in to listen")
            self.caller = e2e_callers.Caller(port)
        except AssertionError as failure:
            output = self.output()
            self.close()
            raise AssertionError("%s:\n%s" % (failure, output)) from None
        self.caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def events(self):
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]

    def event(self, name, timeout=e2e.DEFAULT_TIMEOUT):
        def found():
            return next((e for e in self.events() if e["event"] == name), None)
        try:
            return e2e.wait_until(found, timeout, "%r from the stand-in" % name)
        except AssertionError as failure:
            raise AssertionError("%s; its events: %r\n%s" % (failure, self.events(),
                                                             self.output())) from None

    def output(self):
        if self.console:
            return self.console.capture()
        return self.output_path.read_text("utf-8", "replace") if self.output_path.exists() else ""

    def door_exit(self, timeout=e2e.DEFAULT_TIMEOUT):
        """How the door ended: {"code": N} or {"signal": NAME}. A door that
        a connector (socat) started is not the stand-in's child: its shim
        notes its code."""
        ended = self.event("door exited", timeout)
        if self.shim:
            code = e2e.wait_until(lambda: [e2e.read_number(self.code_path)]
                                  if self.code_path.exists() else None,
                                  timeout, "the door's code from its shim")[0]
            return {"code": code}
        return {k: v for k, v in ended.items() if k in ("code", "signal")}

    def door_shim(self):
        """A program in place of the door for a connector to start: it runs
        the door, waits for it through a hang-up (a SIGHUP or SIGTERM of its
        own waits for the door's end) and notes its exit code."""
        self.shim = shim = self.workdir / "slangor"
        shim.write_text("#!/bin/sh\ntrap : HUP TERM\n%s \"$@\"\necho $? > %s\n"
                        % (shlex.quote(str(DOOR)), shlex.quote(str(self.code_path))))
        shim.chmod(0o755)
        return shim

    def finish(self):
        """Waits for the stand-in to let the caller go and end."""
        self.event("done", HANG_UP_TIMEOUT)
        if self.process:
            assert self.process.wait(e2e.DEFAULT_TIMEOUT) == 0, self.output()

    def close(self):
        if self.caller:
            self.caller.close()
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.console:
            self.console.kill()
        # What a failed call left running: the door and its connector all
        # name the private folder.
        e2e_processes.kill_all(e2e_processes.processes_naming(str(self.workdir)))
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            sys.stdout.write("--- stand-in ---\n%r\n%s\n--- end ---\n"
                             % (self.events(), self.output()[-3000:]))
        self.close()
        return False


def to_menu(caller):
    """The disclaimer's question, its answer Y and the menu's empty prompt."""
    caller.recv_until(lambda data: e2e.DISCLAIMER_QUESTION in e2e_callers.to_text(data)
                      and e2e_callers.to_text(data).endswith("Y"))
    mark = len(caller.data)
    caller.send(b"y")
    e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)


def play_to_q(caller, enter=b"\r", pause=e2e.PAUSE_PROMPT):
    """From the disclaimer: Y, the DOG page to its pause prompt (which the
    caller reads as pause), the menu again, Q and the outro."""
    to_menu(caller)
    mark = len(caller.data)
    caller.send(b"dog" + enter)
    caller.recv_until(lambda data: pause in e2e_callers.to_text(data[mark:]))
    page = e2e_callers.to_text(caller.data[mark:])
    for line in SECTIONS["DOG"][1:]:
        assert line.strip() in page, "no %r on the DOG page:\n%s" % (line, page)
    mark = len(caller.data)
    caller.send(b" ")
    e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark)
    caller.send(b"q" + enter)
    caller.recv_text(SECTIONS["OUTRO"][-1])


def quit_and_check(call, **play):
    play_to_q(call.caller, **play)
    assert call.door_exit() == {"code": 0}, call.events()
    call.finish()
    assert standins.FAREWELL in call.caller.recv_until_closed()


def hang_up_and_check(call, signal_name=None):
    to_menu(call.caller)
    call.caller.close()
    assert call.door_exit(HANG_UP_TIMEOUT) == {"code": 0}, call.events()
    if signal_name:
        assert any(e["event"] == "signal" and e["signal"] == signal_name
                   for e in call.events()), call.events()
    call.finish()


def both_ways(make_call, **play):
    """Plays one call to Q and hangs up a second."""
    with make_call() as call:
        quit_and_check(call, **play)
    with make_call() as call:
        hang_up_and_check(call)


# --- ENiGMA½ ---------------------------------------------------------------------

def enigma_options(blocks, changes=None):
    """The stand-in's options for the ENiGMA menu entry made of the guide's
    blocks, each on top of the one before, and changes on top of those."""
    def options(call):
        config = {}
        for name in blocks:
            config.update(settings(recipe(name)))
        config.update(changes or {})
        options = ["--cmd", installed(config["cmd"], DOOR),
                   "--args", json.dumps([installed(a, call.shim or DOOR)
                                         for a in config.get("args", [])]),
                   "--io", config.get("io", "stdio"), "--encoding", config.get("encoding", "cp437")]
        if "cwd" in config:
            options += ["--cwd", config["cwd"].replace("/home/enigma/enigma-bbs", str(call.home))]
        if "env" in config:
            options += ["--env", json.dumps(config["env"])]
        return options
    return options


# The menu entry with its character set, the BBS's own environment and the
# pause prompt as the caller reads it: code page 437 where the door and
# ENiGMA agree; the door's UTF-8 read as code page 437; the door's code page
# 437 read as UTF-8, as when env left out the door's SLANGOR_CHARSET.
ENIGMA_CHARSETS = [
    ("the defaults", ["enigma-stdio"], {}, {}, e2e.PAUSE_PROMPT),
    ("UTF-8 both", ["enigma-stdio", "enigma-utf8"], {}, {}, e2e.PAUSE_PROMPT),
    ("the door UTF-8, encoding the default", ["enigma-stdio"], {},
     {"SLANGOR_CHARSET": "utf8"}, "\u252c\u2556pause\u252c\u2556"),
    ("env without the door's variable", ["enigma-stdio", "enigma-utf8"],
     {"env": {"LANG": "C.UTF-8"}}, {"SLANGOR_CHARSET": "utf8"}, "?pause?"),
]


def test_enigma_stdio_doors_and_their_character_sets():
    for what, blocks, changes, bbs_env, pause in ENIGMA_CHARSETS:
        with Standin("enigma", enigma_options(blocks, changes),
                     env=lambda call: bbs_env) as call:
            try:
                quit_and_check(call, pause=pause)
            except AssertionError as failure:
                raise AssertionError("%s: %s" % (what, failure)) from None


def test_enigma_stdio_door_hung_up():
    for blocks in (["enigma-stdio"], ["enigma-stdio", "enigma-stdio-cwd"]):
        with Standin("enigma", enigma_options(blocks)) as call:
            hang_up_and_check(call, signal_name="SIGHUP")


def test_enigma_drop_file_name_without_its_folder_reaches_the_caller():
    # {dropFile} without cwd: the door starts in the folder of cmd, finds no
    # drop file there and says so on standard output, the caller's screen.
    options = enigma_options(["enigma-stdio", "enigma-stdio-cwd"])

    def without_cwd(call):
        found = options(call)
        at = found.index("--cwd")
        return found[:at] + found[at + 2:]
    with Standin("enigma", without_cwd) as call:
        call.caller.recv_text("ERROR: Drop file not found.")
        assert call.door_exit() == {"code": 1}
        call.finish()


def socat_missing():
    assert SOCAT, "socat is not installed: run scripts/setup.sh"


def test_enigma_socket_door_through_socat():
    socat_missing()

    def make_call():
        def options(call):
            call.door_shim()
            return enigma_options(["enigma-stdio", "enigma-socket"])(call)
        return Standin("enigma", options)
    with make_call() as call:
        quit_and_check(call)
    with make_call() as call:
        hang_up_and_check(call, signal_name="SIGHUP")


# --- MagickaBBS --------------------------------------------------------------------

def magicka_call(name):
    def options(call):
        command = installed(ini_command(recipe(name)), DOOR)
        return ["--command", command] + (["--stdio"] if name == "magicka-stdio" else [])
    return lambda: Standin("magicka", options, env=lambda call: {
        "MAGICKA_BBS_PATH": str(call.home), "SLANGOR_DOOR": str(DOOR)})


def test_magicka_socket_door():
    both_ways(magicka_call("magicka-socket"))


def test_magicka_stdio_door():
    both_ways(magicka_call("magicka-stdio"))


# --- WWIV 5 ---------------------------------------------------------------------------

def wwiv_call(name, mode, console=False):
    def options(call):
        door = call.door_shim() if mode.startswith("sock") else DOOR
        return ["--mode", mode, "--command", installed(recipe(name).strip(), door)]

    def env(call):
        return {"SLANGOR_DOOR": str(call.shim or DOOR)}
    return lambda: Standin("wwiv", options, env=env, console=console)


def test_wwiv_exec_mode_none_on_the_sysops_terminal():
    make_call = wwiv_call("wwiv-none", "none", console=True)
    with make_call() as call:
        to_menu(call.caller)
        # The BBS's terminal is the door's local console: the caller's
        # handle, and the time left in minutes, not the drop file's seconds.
        rows = call.console.wait_for_screen(
            lambda rows: e2e.caller_status(rows[24]) is not None, what="the status line")
        name, _, minutes = e2e.caller_status(rows[24])
        assert name == "CARLA" and minutes in (252, 253), rows[24]
        call.console.send_keys("M-z")
        call.console.wait_for_screen(lambda rows: rows[24] == e2e.HOTKEY_STATUS.rstrip(),
                                     what="the sysop's key list")
        call.caller.send(b"q\r")
        call.caller.recv_text(SECTIONS["OUTRO"][-1])
        assert call.door_exit() == {"code": 0}
        call.finish()
    with make_call() as call:
        hang_up_and_check(call)


def test_wwiv_stdio_chain():
    # A telnet client's Enter, CR NUL, which WWIV passes to the pty.
    both_ways(wwiv_call("wwiv-stdio", "stdio"), enter=b"\r\x00")


def test_wwiv_socket_chains_through_socat():
    socat_missing()
    for name, mode in (("wwiv-sock-unix", "sock_unix"), ("wwiv-sock-port", "sock_port")):
        make_call = wwiv_call(name, mode)
        with make_call() as call:
            quit_and_check(call)
        with make_call() as call:
            hang_up_and_check(call, signal_name="SIGTERM")


# --- The guide's hand-over examples, with socat as the BBS ----------------------------

TELNET = "/usr/bin/telnet"
DISCLAIMER_LINE = "Do you accept these terms and want to continue? (Y/N)"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    """True once something listens on 127.0.0.1:port; asked of the kernel,
    as a probing connection would be the one caller socat takes."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in table.readlines()[1:]))


class HandOver:
    """The guide's drop file and one of its socat commands, run by bash as a
    sysop pastes them, with HOME a scratch folder: /usr/bin/slangor is a
    shim that runs the build's door and notes its exit code, and the port
    is a free one in place of 2323."""

    def __init__(self, name):
        self.workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-handover-"))
        self.home = self.workdir / "home"
        self.home.mkdir()
        self.code_path = self.workdir / "door-code"
        shim = self.workdir / "slangor"
        shim.write_text("#!/bin/sh\ntrap : HUP TERM\n%s \"$@\"\necho $? > %s\n"
                        % (shlex.quote(str(DOOR)), shlex.quote(str(self.code_path))))
        shim.chmod(0o755)
        self.port = free_port()
        self.name = name
        script = recipe("hand-over-drop-file") + recipe(name)
        script = script.replace("/usr/bin/slangor", str(shim)).replace("2323", str(self.port))
        self.output_path = self.workdir / "output"
        env = {k: v for k, v in os.environ.items() if k != "SLANGOR_CHARSET"}
        env["HOME"] = str(self.home)
        with open(self.output_path, "wb") as out:
            self.process = subprocess.Popen(["bash", "-c", script], cwd=self.workdir, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        e2e.wait_until(lambda: listening(self.port) or self.process.poll() is not None,
                       what="socat to listen")
        assert self.process.poll() is None, self.output()

    def caller_command(self):
        """The guide's caller for this example, on this port."""
        return shlex.split(recipe(self.name + "-caller").replace("2323", str(self.port)))

    def output(self):
        return self.output_path.read_text("utf-8", "replace")

    def door_exit_code(self):
        code = e2e.wait_until(lambda: [e2e.read_number(self.code_path)]
                              if self.code_path.exists() else None,
                              HANG_UP_TIMEOUT, "the door's exit code")[0]
        # socat ends with its one caller.
        assert self.process.wait(e2e.DEFAULT_TIMEOUT) == 0, self.output()
        return code

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        e2e_processes.kill_all(e2e_processes.processes_naming(str(self.workdir)))
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            sys.stdout.write("--- socat and the door ---\n%s\n--- end ---\n"
                             % self.output()[-3000:])
        self.close()
        return False


def last_text_row(rows):
    filled = [row for row in rows if row.strip()]
    return filled[-1] if filled else ""


def play_in_terminal(client, first_key, pause_key):
    """The caller's terminal in tmux: the disclaimer answered, the DOG page
    to its pause, the menu again, Q."""
    client.wait_for_text(DISCLAIMER_LINE)
    first_key()
    client.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                           what="the menu's prompt")
    client.type("dog")
    client.send_keys("Enter")
    rows = client.wait_for_screen(lambda rows: "pause" in last_text_row(rows),
                                  what="the page of dog and its pause")
    for line in SECTIONS["DOG"][1:]:
        assert line.strip() in "\n".join(rows), "no %r on the DOG page" % line
    pause_key()
    client.wait_for_screen(lambda rows: last_text_row(rows) == e2e.MENU_PROMPT,
                           what="the menu after the pause")
    client.type("q")
    client.send_keys("Enter")
    client.wait_for_text(SECTIONS["OUTRO"][-1])


def test_the_socket_pair_example_with_telnet():
    socat_missing()
    if not os.access(TELNET, os.X_OK):
        raise AssertionError("%s is not installed" % TELNET)
    with HandOver("hand-over-socket-pair") as example:
        command = example.caller_command()
        assert command[0] == "telnet", command
        with e2e_console.DoorShell([TELNET] + command[1:]) as client:
            # The client stays in line mode: Enter sends the line.
            play_in_terminal(client, lambda: client.send_keys("Enter"),
                             lambda: client.send_keys("Enter"))
            client.wait_for_text("Connection closed by foreign host.")
        assert example.door_exit_code() == 0


def test_the_pty_example_with_a_raw_client():
    socat_missing()
    with HandOver("hand-over-pty") as example:
        with e2e_console.DoorShell(example.caller_command()) as client:
            play_in_terminal(client, lambda: client.type("y"), lambda: client.type("x"))
            # The door's end is socat's: the caller's socat ends with it.
            assert client.wait_for_program_exit() == 0, client.capture()
        assert example.door_exit_code() == 0


def test_the_hand_over_examples_hung_up():
    # On a socket pair the door speaks telnet (IAC WILL ECHO first); on a
    # pty no telnet byte at all. Either way the caller's hang-up is a lost
    # connection with exit code 0.
    socat_missing()
    for name, telnet in (("hand-over-socket-pair", True), ("hand-over-pty", False)):
        with HandOver(name) as example:
            caller = e2e_callers.Caller(example.port)
            try:
                to_menu(caller)
                assert caller.data.startswith(b"\xff\xfb\x01") == telnet, (name, caller.data[:20])
                assert (b"\xff" in caller.data) == telnet, (name, caller.data[:40])
            finally:
                caller.close()
            assert example.door_exit_code() == 0, name


# --- The door on standard input and output ---------------------------------------

def line_on(kind):
    """(the door's standard input, its standard output, the caller, the
    descriptors to close once the door has them) for a pty, a socket pair or
    a pipe pair."""
    if kind == "pty":
        master, slave = os.openpty()
        caller = e2e_callers.LineCaller(master, master, lambda: os.close(master))
        return slave, slave, caller, [slave]
    if kind == "socket pair":
        theirs, door = socket.socketpair()
        return (door.fileno(), door.fileno(),
                e2e_callers.LineCaller(theirs.fileno(), theirs.fileno(), theirs.close), [door])
    door_in, to_door = os.pipe()
    from_door, door_out = os.pipe()

    def close_both():
        os.close(to_door)
        os.close(from_door)
    caller = e2e_callers.LineCaller(from_door, to_door, close_both)
    return door_in, door_out, caller, [door_in, door_out]


def test_handle_minus_one_follows_standard_input_not_line_one():
    for comm_type in (1, 2):
        for kind in ("pty", "pipe", "socket pair"):
            node = Path(tempfile.mkdtemp(prefix="slangor-e2e-recipes-"))
            (node / "DOOR32.SYS").write_text(e2e.door32_sys(comm_type, -1), newline="")
            stdin, stdout, caller, theirs = line_on(kind)
            try:
                process = subprocess.Popen([str(DOOR), "DOOR32.SYS"], cwd=node, stdin=stdin,
                                           stdout=stdout, stderr=subprocess.DEVNULL,
                                           start_new_session=True)
                for fd in theirs:
                    if isinstance(fd, socket.socket):
                        fd.close()
                    else:
                        os.close(fd)
                play_to_q(caller)
                assert process.wait(e2e.DEFAULT_TIMEOUT) == 0, (comm_type, kind)
                # Telnet on a socket, none on a pty or a pipe, whatever line
                # 1 says: IAC WILL ECHO comes first or not at all.
                telnet = kind == "socket pair"
                assert caller.data.startswith(b"\xff\xfb\x01") == telnet, \
                    (comm_type, kind, caller.data[:40])
                if not telnet:
                    assert b"\xff" not in caller.data, (comm_type, kind, caller.data[:40])
            finally:
                caller.hang_up()
                if process.poll() is None:
                    process.kill()
                    process.wait()
                shutil.rmtree(node, ignore_errors=True)


def test_a_local_drop_file_keeps_the_sysop_keys():
    # Comm type 0 and handle 0, the revision 1 example: line 2 names the
    # sysop's own terminal, no socket, so the call is local.
    node = Path(tempfile.mkdtemp(prefix="slangor-e2e-recipes-"))
    shutil.copy(ARGS.source_dir / "tests" / "samples" / "door32-revision1-example.sys",
                node / "DOOR32.SYS")
    try:
        with e2e_console.LocalDoor(ARGS.build_dir, "DOOR32.SYS", cwd=node) as door:
            door.wait_for_text(e2e.DISCLAIMER_QUESTION)
            door.send_keys("M-z")
            door.wait_for_screen(lambda rows: rows[24] == e2e.HOTKEY_STATUS.rstrip(),
                                 what="the sysop's key list")
            door.send_keys("M-k")
            assert door.wait_for_program_exit() == 0
    finally:
        shutil.rmtree(node, ignore_errors=True)


# --- Mending a drop file --------------------------------------------------------------

# (what, the drop file, the changes, the copy the door reads)
DROP_FILE_CHANGES = [
    ("CR LF, line 2", b"2\r\n5\r\n38400\r\n", ["2=-1"], b"2\r\n-1\r\n38400\r\n"),
    ("LF, lines 1 and 9", b"0\n5\n3\n4\n5\n6\n7\n8\n15180\n1\n1\n", ["1=2", "9/60"],
     b"2\n5\n3\n4\n5\n6\n7\n8\n253\n1\n1\n"),
    ("mixed ends, a last line without one", b"0\r\n5\n3\r\n4\n5\n6\n7\n8\n0900\r\n1\n1",
     ["9/60"], b"0\r\n5\n3\r\n4\n5\n6\n7\n8\n15\r\n1\n1"),
    ("a line 9 that is no number", b"1\n2\n3\n4\n5\n6\n7\n8\nlots\r\n", ["9/60"],
     b"1\n2\n3\n4\n5\n6\n7\n8\nlots\r\n"),
    ("a value with spaces, a line past the end", b"2\r\n-1\r\n", ["4=My BBS", "12=x"],
     b"2\r\n-1\r\n"),
    ("line 4 with spaces", b"2\r\n-1\r\n38400\r\nOld\r\n", ["4=My BBS"],
     b"2\r\n-1\r\n38400\r\nMy BBS\r\n"),
]


def mend(folder, drop, changes, door="/bin/cat"):
    """Runs slangor-door32.sh with cat as the door, which shows the file it
    is given; returns (exit code, what cat showed, stderr)."""
    done = subprocess.run([str(EXAMPLES / "slangor-door32.sh"), *changes, str(drop)],
                          cwd=folder, env=dict(os.environ, SLANGOR_DOOR=door),
                          capture_output=True, timeout=30)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def test_mended_drop_files_keep_every_line_end():
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-recipes-")) / "node 1"
    folder.mkdir()
    drop = folder / "door32.sys"
    try:
        for what, original, changes, expected in DROP_FILE_CHANGES:
            drop.write_bytes(original)
            code, shown, err = mend(folder, drop, changes)
            assert (code, shown) == (0, expected), (what, code, shown, err)
            assert (folder / "slangor-door32.sys").read_bytes() == expected, what
            assert drop.read_bytes() == original, "%s: the BBS's drop file changed" % what
        # Without changes the door reads the drop file itself.
        drop.write_bytes(b"2\r\n5\r\n")
        assert mend(folder, drop, [])[:2] == (0, b"2\r\n5\r\n")
        # A mistyped change starts no door.
        for wrong in ("9x", "0=2", "9/0", "9/6o", "=2"):
            code, shown, err = mend(folder, drop, [wrong, "1=2"])
            assert (code, shown) == (2, b"") and "usage" in err, (wrong, code, shown, err)
    finally:
        shutil.rmtree(folder.parent, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
