"""The test BBS itself, driven with a fake door so it does not need the real one.

The fake door is a shell script that notes the signal state it was started
with and then runs a small Python program. What the program does depends on
FAKE_DOOR_MODES, a comma-separated list with one mode per node (caller).
"""

import atexit
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_console  # noqa: E402

ARGS = e2e.parse_args()
BBS = e2e.program(ARGS.build_dir, "slangor-bbs")
FAREWELL = b"Back at the test BBS. Goodbye!\r\n"
NOT_STARTED = b"Door could not be started.\r\n"

DOOR_PROGRAM = r'''
import fcntl, os, signal, socket, sys, time, tty

drop_path = sys.argv[1]
lines = open(drop_path, encoding="latin-1").read().split("\n")
node = int(lines[10])
modes = os.environ.get("FAKE_DOOR_MODES", "report").split(",")
mode = modes[min(node, len(modes)) - 1]
fd = int(lines[1])
os.fstat(fd)  # fails, and the door with it, when the handed-over handle is not open
caller = socket.socket(fileno=os.dup(fd))

def say(text):
    os.write(fd, text.encode("latin-1") + b"\r\n")

def describe(n):
    try:
        link = os.readlink("/proc/self/fd/%d" % n)
    except OSError:
        return "closed"
    if not link.startswith("socket:"):
        return "file"
    probe = socket.socket(fileno=os.dup(n))
    try:
        return "listener" if probe.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN) else "socket"
    finally:
        probe.close()

def read_line():
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        data += chunk
    return data.strip()

say("hello from door")
say("PID %d" % os.getpid())
say("ARGV %d %s" % (len(sys.argv), sys.argv[1]))
say("DROP " + "|".join(lines))
peer = caller.getpeername()
# A web caller's socket is the BBS's end of a local socket pair, with no port.
say("PEER %s" % (peer[1] if isinstance(peer, tuple) else "local"))
handles = {n: describe(n) for n in map(int, os.listdir("/proc/self/fd"))}
say("LISTENERS %d" % sum(1 for kind in handles.values() if kind == "listener"))
say("STD %s %s %s" % (describe(0), describe(1), describe(2)))
say("SIGS " + os.environ.get("FAKE_DOOR_SIGS", "?"))
print("console line from the door", flush=True)

if mode == "report":
    if read_line() == b"bye":
        say("door got bye")
    sys.exit(int(os.environ.get("FAKE_DOOR_EXIT", "0")))
elif mode == "receive":
    data = b""
    while not data.endswith(b"END"):
        chunk = os.read(fd, 100)
        if not chunk:
            break
        data += chunk
    say("GOT " + data.hex())
    sys.exit(0)
elif mode == "read-all":
    # Every byte until the caller hangs up, told on the console.
    data = b""
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    print("READ %s" % data.hex(), flush=True)
    sys.exit(0)
elif mode == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
elif mode == "forever":
    while True:
        time.sleep(60)
elif mode == "wait-hangup":
    while os.read(fd, 100):
        pass
    for _ in range(3):  # the caller is gone; writing must not upset the BBS
        try:
            say("anyone there?")
        except OSError:
            pass
        time.sleep(0.05)
    sys.exit(0)
elif mode == "nonblocking":
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    sys.exit(0)
elif mode == "raw":
    tty.setraw(0)  # and never put back, as a crashing door would leave it
    sys.exit(0)
else:
    sys.exit(99)
'''


def make_doors():
    folder = Path(tempfile.mkdtemp(prefix="slangor-e2e-doors-"))
    program = folder / "door.py"
    program.write_text(DOOR_PROGRAM)
    door = folder / "door.sh"
    door.write_text(
        "#!/bin/sh\n"
        "# What the door was started with, before Python changes anything.\n"
        "FAKE_DOOR_SIGS=\"$(grep -E '^Sig(Blk|Ign):' /proc/$$/status | tr -s '\\t\\n' '  ')\"\n"
        "export FAKE_DOOR_SIGS\n"
        "exec %s %s \"$@\"\n" % (shlex.quote(sys.executable), shlex.quote(str(program))))
    door.chmod(0o755)
    broken = folder / "broken.sh"
    broken.write_text("#!/nonexistent/interpreter\n")
    broken.chmod(0o755)
    return folder, door, broken


DOOR_DIR, DOOR, BROKEN_DOOR = make_doors()
atexit.register(shutil.rmtree, DOOR_DIR, True)


def door_env(modes="report", **extra):
    env = dict(os.environ)
    env["FAKE_DOOR_MODES"] = modes
    env.update(extra)
    return env


def report(caller):
    """Reads the fake door's report lines into a dict keyed by their first word."""
    caller.recv_until(lambda data: b"SIGS " in data and data.endswith(b"\r\n"))
    text = caller.data.decode("latin-1")
    start = text.index("hello from door")
    lines = text[start:].split("\r\n")
    result = {}
    for line in lines[1:]:
        word, _, rest = line.partition(" ")
        if word in ("PID", "ARGV", "DROP", "PEER", "LISTENERS", "STD", "SIGS"):
            result[word] = rest
    return result


def signal_masks(text):
    return {name: int(value, 16) for name, value in re.findall(r"(Sig\w+):\s*([0-9a-f]+)", text)}


def expected_ignored():
    """The signals a child of this test starts with ignored: ours, less the
    ones Python ignores for itself and subprocess puts back."""
    own = signal_masks(Path("/proc/self/status").read_text())["SigIgn"]
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        own &= ~(1 << (sig - 1))
    return own


def test_door_gets_the_caller_then_the_bbs_says_goodbye():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env()) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            info = report(caller)
            drop = info["DROP"].split("|")
            assert len(drop) == 12 and drop[11] == "", "11 LF-ended lines, got %r" % drop
            assert drop[0] == "2", drop
            assert drop[2:10] == ["38400", "SLANGOR test BBS", "1", "Test Caller", "tester",
                                  "100", "60", "1"], drop
            assert drop[10] == "1", "node number %r" % drop[10]
            assert int(drop[1]) > 2, "the socket took a standard handle: %r" % drop[1]
            assert int(info["PEER"]) == caller.sock.getsockname()[1], \
                "line 2 is not this caller's connection"
            assert info["ARGV"] == "2 %s" % bbs.drop_file(1), info["ARGV"]
            assert os.path.isabs(info["ARGV"].split()[1])
            assert info["LISTENERS"] == "0", "the door inherited the listening socket"
            assert info["STD"] == "file file file", info["STD"]
            masks = signal_masks(info["SIGS"])
            assert masks.get("SigBlk") == 0, "door started with signals blocked: %s" % info["SIGS"]
            assert masks.get("SigIgn") == expected_ignored(), \
                "door started with other signals ignored: %s" % info["SIGS"]

            caller.send(b"bye\r\n")
            caller.recv_until(lambda data: b"door got bye\r\n" in data)
            data = caller.recv_until_closed()
            assert data.endswith(b"door got bye\r\n" + FAREWELL), data[-200:]
        assert bbs.wait() == 0
        assert "caller 1: door exited with code 0" in bbs.log(), bbs.log()
        assert "caller 1: door exited with code 0" in bbs.stderr()
        assert "console line from the door" in bbs.stdout(), "door's stdout is not the BBS's"
        assert bbs.drop_file(1).read_bytes().count(b"\r") == 0, "drop file has CR line ends"


def test_caller_options_reach_the_drop_file():
    args = ["--name", "Ann Other", "--alias", "ann", "--minutes", "15", "--emulation", "0",
            "--farewell", "See you."]
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, args=args, once=True, env=door_env()) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            drop = report(caller)["DROP"].split("|")
            assert drop[5:10] == ["Ann Other", "ann", "100", "15", "0"], drop
            caller.send(b"bye\r\n")
            assert caller.recv_until_closed().endswith(b"door got bye\r\nSee you.\r\n")
        assert bbs.wait() == 0


def test_callers_are_served_one_after_another():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, env=door_env("report,report")) as bbs:
        first = e2e_callers.Caller(bbs.port)
        drop = report(first)["DROP"].split("|")
        assert drop[10] == "1"
        # Connected while the node is busy: waits its turn, door unseen.
        second = e2e_callers.Caller(bbs.port)
        first.send(b"bye\r\n")
        assert first.recv_until_closed().endswith(FAREWELL)
        first.close()

        info = report(second)
        drop = info["DROP"].split("|")
        assert drop[10] == "2", "second caller's node number %r" % drop[10]
        assert int(info["PEER"]) == second.sock.getsockname()[1]
        assert info["ARGV"] == "2 %s" % bbs.drop_file(2)
        second.send(b"bye\r\n")
        assert second.recv_until_closed().endswith(FAREWELL)
        second.close()

        bbs.wait_for_log("caller 2: door exited with code 0")
        assert "caller 1: door exited with code 0" in bbs.log()
        assert bbs.drop_file(1).read_text().split("\n")[10] == "1"
        assert bbs.drop_file(2).read_text().split("\n")[10] == "2"
        assert bbs.process.poll() is None, "the BBS ended without --once"
        assert bbs.stop() == 0


def test_once_ends_with_the_doors_exit_code():
    # 127 from the door itself is an ordinary exit, not a door that failed to start.
    for code in (7, 127):
        with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True,
                         env=door_env(FAKE_DOOR_EXIT=str(code))) as bbs:
            with e2e_callers.Caller(bbs.port) as caller:
                report(caller)
                caller.send(b"bye\r\n")
                data = caller.recv_until_closed()
                assert data.endswith(FAREWELL) and NOT_STARTED not in data, data[-200:]
            assert bbs.wait() == code
            assert "caller 1: door exited with code %d" % code in bbs.log(), bbs.log()


def test_door_killed_by_a_signal():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env("kill")) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            report(caller)
            assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 128 + signal.SIGKILL
        assert "caller 1: door killed by signal %d" % signal.SIGKILL in bbs.log(), bbs.log()


def test_door_that_cannot_start():
    with e2e_bbs.Bbs(ARGS.build_dir, BROKEN_DOOR, once=True) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            data = caller.recv_until_closed()
            assert data == NOT_STARTED, data
        assert bbs.wait() == 127
        assert "caller 1: door could not be started" in bbs.log(), bbs.log()
        assert "exited with code" not in bbs.log(), bbs.log()


def test_caller_who_hangs_up_does_not_upset_the_bbs():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, env=door_env("wait-hangup,report")) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            report(caller)
        bbs.wait_for_log("caller 1: door exited with code 0")
        bbs.wait_for_log("caller 1: disconnected")
        with e2e_callers.Caller(bbs.port) as caller:
            assert report(caller)["DROP"].split("|")[10] == "2"
            caller.send(b"bye\r\n")
            assert caller.recv_until_closed().endswith(FAREWELL)
        bbs.wait_for_log("caller 2: door exited with code 0")
        assert bbs.process.poll() is None


def test_several_nodes_serve_callers_at_once_and_stop_together():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, args=["--nodes", "2"],
                     env=door_env("forever,forever,report")) as bbs:
        first, second = e2e_callers.Caller(bbs.port), e2e_callers.Caller(bbs.port)
        with first, second:
            # Both doors run at the same time, each on its own node, without
            # the BBS's terminal.
            pids = [int(report(caller)["PID"]) for caller in (first, second)]
            assert report(second)["STD"].startswith("file file"), report(second)
            # A third caller waits for a free node.
            with e2e_callers.Caller(bbs.port) as third:
                assert third.recv_for(1.0) == b"", third.data
            bbs.process.send_signal(signal.SIGTERM)
            for caller in (first, second):
                assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 0
        log = bbs.log()
        for n in (1, 2):
            assert "caller %d: door killed by signal %d" % (n, signal.SIGTERM) in log, log
        assert "caller 3: connected" not in log, log
        for pid in pids:
            e2e.wait_until(lambda: not Path("/proc/%d" % pid).exists(), what="door %d to end" % pid)


def test_socket_left_nonblocking_still_gets_the_farewell():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env("nonblocking")) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            report(caller)
            assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 0


def test_stop_signal_ends_the_door_too():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, env=door_env("forever")) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            pid = int(report(caller)["PID"])
            bbs.process.send_signal(signal.SIGTERM)
            assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 0
        assert "caller 1: door killed by signal %d" % signal.SIGTERM in bbs.log(), bbs.log()
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            pass
        else:
            raise AssertionError("the door (pid %d) outlived the BBS" % pid)


def test_started_with_stdin_closed():
    # The first free handle would be 0; neither the listener nor a caller may take it.
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env(), stdin=None,
                     preexec_fn=lambda: os.close(0)) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            info = report(caller)
            assert int(info["DROP"].split("|")[1]) > 2, info["DROP"]
            assert info["STD"].split()[0] == "file", "door's stdin: %s" % info["STD"]
            caller.send(b"bye\r\n")
            assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 0


def test_terminal_is_put_back_after_a_raw_door():
    workdir = Path(tempfile.mkdtemp(prefix="slangor-e2e-term-"))
    try:
        run_raw_door_in_tmux(workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def run_raw_door_in_tmux(workdir):
    settings_file = workdir / "stty"
    script = ("%s --door %s --port 0 --once --no-negotiation --node-dir %s; "
              "echo $? > %s.exit; stty -a > %s"
              % tuple(shlex.quote(str(p)) for p in
                      (BBS, DOOR, workdir, settings_file, settings_file)))
    with e2e_console.Tmux(["sh", "-c", script], env={"FAKE_DOOR_MODES": "raw"}) as tmux:
        port = e2e_console.bbs_port_on_screen(tmux)
        with e2e_callers.Caller(port) as caller:
            report(caller)
            assert caller.recv_until_closed().endswith(FAREWELL)
        status = tmux.wait_for_exit()
        assert status == 0, "exit status %r" % status
        screen = tmux.capture()
        assert "console line from the door" in screen, "door's stdout is not the terminal"
        assert Path(str(settings_file) + ".exit").read_text().strip() == "0"
        settings = settings_file.read_text()
        for flag in ("icanon", "echo", "isig"):
            assert re.search(r"(?<![-\w])%s\b" % flag, settings), \
                "terminal left with -%s:\n%s" % (flag, settings)


def run_bbs(*args):
    return subprocess.run([str(BBS), *args], capture_output=True, text=True, timeout=30,
                          stdin=subprocess.DEVNULL)


def test_bad_arguments_are_refused():
    cases = [
        [],
        ["--door"],
        ["--door", str(DOOR_DIR / "missing")],
        ["--door", str(DOOR_DIR / "door.py")],  # not executable
        ["--door", str(DOOR), "--port", "70000"],
        ["--door", str(DOOR), "--port", "12x"],
        ["--door", str(DOOR), "--minutes", "-1"],
        ["--door", str(DOOR), "--name", "two\nlines"],
        ["--door", str(DOOR), "--frobnicate"],
    ]
    for args in cases:
        result = run_bbs(*args)
        assert result.returncode == 2, "%r: exit %d" % (args, result.returncode)
        assert "listening on" not in result.stdout, args
        assert result.stderr.strip(), "%r: no message" % (args,)
    result = run_bbs("--help")
    assert result.returncode == 0 and "--door PATH" in result.stdout


def test_listens_on_loopback_by_default():
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env()) as bbs:
        assert bbs.address == "127.0.0.1", bbs.address


def test_out_of_descriptors_it_says_so_at_most_once_a_second():
    # With no descriptor left to answer a caller on, the listener stays
    # ready and every retry fails alike: the log says so, but not with
    # every retry. The fewest descriptors the BBS starts with are all it
    # keeps open, so a caller then finds none.
    for limit in range(5, 16):
        try:
            bbs = e2e_bbs.Bbs(ARGS.build_dir, DOOR, env=door_env("forever"),
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                    (limit, limit)))
        except AssertionError:
            continue  # too few to start with
        break
    else:
        raise AssertionError("the BBS started with no limit tried")
    with bbs:
        with e2e_callers.Caller(bbs.port):
            bbs.wait_for_log("accept: Too many open files")
            time.sleep(3.5)
        log = bbs.log()
        assert "connected from" not in log, log
        troubles = [line for line in log.splitlines() if "accept:" in line]
        stamps = [line[:19] for line in troubles]
        assert len(set(stamps)) == len(stamps), "\n".join(troubles)
        # The retries went on meanwhile, and are counted.
        assert any("such lines left out since the last" in line for line in troubles), log


# --- The login negotiation ---------------------------------------------------

IAC, WILL, WONT, DO, DONT = 255, 251, 252, 253, 254
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31
OFFER = bytes([IAC, WILL, ECHO, IAC, WILL, SGA])


def negotiated_call(answer, pause_then=None):
    """A caller of a negotiating BBS who answers its offer with answer
    (and, after a pause, pause_then); returns (the BBS's bytes before the
    door spoke, the bytes the door received)."""
    with e2e_bbs.Bbs(ARGS.build_dir, DOOR, once=True, env=door_env("receive"),
                     negotiate=True) as bbs:
        with e2e_callers.Caller(bbs.port) as caller:
            caller.recv_until(lambda data: len(data) >= len(OFFER))
            assert caller.data.startswith(OFFER), caller.data
            caller.send(answer)
            if pause_then is not None:
                caller.recv_for(0.3)
                caller.send(pause_then)
            caller.recv_until(lambda data: re.search(rb"GOT ([0-9a-f]*)\r\n", data))
            got = bytes.fromhex(re.search(rb"GOT ([0-9a-f]*)\r\n", caller.data).group(1).decode())
            before_door = caller.data[len(OFFER):caller.data.index(b"hello from door")]
            assert caller.recv_until_closed().endswith(FAREWELL)
        assert bbs.wait() == 0
    return before_door, got


def test_login_asks_for_character_mode_and_refuses_the_rest_once():
    answer = bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, TTYPE,
                    IAC, DO, NAWS, IAC, WILL, SGA])
    replies, got = negotiated_call(answer + b"ab\xff\xffEND")
    # Agreed offers get no reply; each refusal is sent once; the client's
    # own SUPPRESS-GO-AHEAD is welcome.
    assert replies == bytes([IAC, DONT, TTYPE, IAC, WONT, NAWS, IAC, DO, SGA]), replies
    # The keys typed with the answers, a doubled 0xFF among them, are the door's.
    assert got == b"ab\xff\xffEND", got


def test_the_door_never_gets_half_a_command():
    # The rest of a split command comes after the BBS has stopped waiting:
    # either the BBS took the whole command and answered it, or the door
    # gets the whole command; never a piece that it would see as keys.
    replies, got = negotiated_call(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, DO]),
                                   pause_then=bytes([TTYPE]) + b"END")
    if got == b"END":
        assert replies == bytes([IAC, WONT, TTYPE]), replies
    else:
        assert got == bytes([IAC, DO, TTYPE]) + b"END", got
        assert replies == b"", replies


def test_a_caller_who_speaks_no_telnet_still_gets_the_door():
    replies, got = negotiated_call(b"hi there END")
    assert replies == b"", replies
    assert got == b"hi there END", got


if __name__ == "__main__":
    if not BBS.exists():
        print("%s is not built" % BBS)
        print("0 passed, 1 failed")
        sys.exit(1)
    e2e.run_tests(globals(), ARGS)
