"""What every end-to-end test needs (python3 standard library only): its
arguments, the runner, waiting, the programs' paths, the texts the door and
the test BBS show, the screen file's sections and the drop files.

The other helpers are modules by role, each importing only the ones below it:

    e2e_util       this module: the base of the others
    e2e_processes  process look-ups: the doors and BBSes running, CPU time
    e2e_console    the sysop's console in tmux (Tmux, DoorShell, LocalDoor),
                   its cells and colours, the terminal's modes
    e2e_callers    the raw telnet caller and the callers on a line (Caller,
                   LineCaller, pty_caller), telnet bytes, the way to the menu
    e2e_web        HTTP, the WebSocket caller and headless Chromium (WebCaller,
                   Browser, Tab)
    e2e_bbs        the test BBS started for a test (Bbs, SysopBbs, BbsInShell)
                   and the telnet call through it

A test imports the ones whose names it uses and names each by its module:

    import e2e_util as e2e
    import e2e_bbs
    import e2e_callers
    ARGS = e2e.parse_args()

    def test_something():
        with e2e_bbs.Bbs(ARGS.build_dir, door=e2e.program(ARGS.build_dir, "slangor")) as bbs:
            with e2e_callers.Caller(bbs.port) as caller:
                caller.recv_until(lambda data: b"Welcome" in data)

    if __name__ == "__main__":
        e2e.run_tests(globals())

The programs (the doors and the test BBS) come from the build folder, or
from the folder that SLANGOR_PROGRAMS_DIR (or --programs-dir) names, such as
the bin/ folder of an installed tree: every test runs unchanged against the
installed doors that way.
"""

import argparse
import os
import re
import sys
import time
import traceback
from pathlib import Path

DEFAULT_TIMEOUT = 15.0

# The door draws code page 437 as Unicode; the terminals of the tests speak
# UTF-8 whatever locale the machine running them was left in.
if not any("UTF-8" in os.environ.get(name, "").upper().replace("UTF8", "UTF-8")
           for name in ("LC_ALL", "LC_CTYPE", "LANG")):
    os.environ["LC_ALL"] = "C.UTF-8"


def read_number(path):
    """The whole number a file holds, or None while it is missing or unfinished."""
    try:
        return int(Path(path).read_text())
    except (OSError, ValueError):
        return None


PROGRAMS_DIR = "SLANGOR_PROGRAMS_DIR"


def program(build_dir, name):
    """The path a test runs a program by: the build folder's, or that of the
    folder SLANGOR_PROGRAMS_DIR names (an installed tree's bin/, whose doors
    may be symlinks to their real folder)."""
    folder = os.environ.get(PROGRAMS_DIR)
    return (Path(folder) if folder else Path(build_dir)) / name


def program_home(build_dir, name="slangor"):
    """The folder of a program's real file, where it finds its screen file."""
    return Path(os.path.realpath(program(build_dir, name))).parent


def screen_file(build_dir):
    """The screen file the doors under test read."""
    return program_home(build_dir) / "sl-scr.1"


def parse_args(argv=None):
    """The arguments CTest hands every end-to-end script."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--programs-dir", type=Path, default=None,
                        help="run the programs of this folder, not the build folder's")
    parser.add_argument("-k", dest="only", default=None,
                        help="run only the tests whose name contains this")
    args, _ = parser.parse_known_args(argv)
    args.build_dir = args.build_dir.resolve()
    args.source_dir = args.source_dir.resolve()
    if args.programs_dir is not None:
        os.environ[PROGRAMS_DIR] = str(args.programs_dir.resolve())
    return args


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.05):
    """Polls predicate until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


# --- What the programs show -------------------------------------------------

# The lines the BBS prints once it listens; its log has them after a time stamp.
LISTENING_LINE = re.compile(r"^listening on (\S+):(\d+)$", re.M)
WEB_PAGE_LINE = re.compile(r"^web page at http://(\S+):(\d+)/$", re.M)
LOGGED_LISTENING_LINE = re.compile(r"listening on (\S+):(\d+)$", re.M)
LOGGED_WEB_PAGE_LINE = re.compile(r"web page at http://(\S+):(\d+)/$", re.M)
FAREWELL = "Back at the test BBS. Goodbye!"

# The door's prompts and status lines.
_PIPE_CODE = re.compile(r"\|[0-9][0-9]")
MENU_PROMPT = " Q = QUIT :"
PAUSE_PROMPT = "\u00b7pause\u00b7"
MORE_PROMPT = "-More- (Y)es, (N)o, (C)ontinuous?"
DISCLAIMER_QUESTION = "(Y/N)"
HOTKEY_STATUS = (" Alt-C  Chat     Alt-K  Kick     Alt +/- Time     Alt-J  Shell"
                 "       Alt-Z Help")
_CALLER_STATUS = re.compile(r"^ User \[(.{25})\]    Baud \[(.{6})\]    Time \[(.{4})\]"
                            r"    Alt-Z Help$")


def screen_sections(path):
    """The sections of a screen file as {name: [line, ...]}, pipe codes removed."""
    sections = {}
    current = None
    for line in Path(path).read_bytes().decode("cp437").splitlines():
        if line.startswith("@"):
            current = sections.setdefault(line[1:], [])
        elif current is not None:
            current.append(_PIPE_CODE.sub("", line).rstrip())
    return sections


def caller_status(row):
    """(name, speed, minutes) read off the caller status line, or None."""
    match = _CALLER_STATUS.match(row)
    if not match or not match.group(3).strip().isdigit():
        return None
    return match.group(1).rstrip(), match.group(2).rstrip(), int(match.group(3))


_ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]|\x1b[ -/]+[0-~]")


def strip_ansi(text):
    """Removes ANSI escape sequences (CSI, two-character ones, and those
    with intermediate bytes, such as ESC ( B of a curses screen)."""
    return _ANSI.sub("", text)


# --- Drop files -------------------------------------------------------------

def door32_sys(comm_type, handle, speed="19200", alias="Stud"):
    """A DOOR32.SYS as a BBS writes it: comm type (0 local, 1 serial, 2
    telnet), the descriptor of the caller's connection (-1: standard input
    and output), speed, BBS name, user record, real name, alias, security
    level, minutes left, emulation (1 ANSI) and node, CR LF after each."""
    return "\r\n".join([str(comm_type), str(handle), speed, "Test BBS", "1", "Rick Greer",
                        alias, "20", "45", "1", "1"]) + "\r\n"


def dos_door_sys(port="COM1:", speed="2400", alias="Stud"):
    """A DOOR.SYS as DOS BBS packages write it: port, speed, name, minutes,
    emulation, screen lines and alias on their lines."""
    lines = ["0"] * 36
    lines[0], lines[1], lines[9], lines[18], lines[19], lines[20], lines[35] = (
        port, speed, "Rick Greer", "45", "GR", "24", alias)
    return "\r\n".join(lines) + "\r\n"


# --- Runner -----------------------------------------------------------------

def run_tests(namespace, args=None):
    """Runs every test_* function in namespace (in file order) and exits.

    Prints "N passed, M failed"; the exit code is non-zero when any failed or
    none ran.
    """
    args = args or parse_args()
    tests = [(name, f) for name, f in namespace.items()
             if name.startswith("test_") and callable(f)]
    if args.only:
        tests = [(name, f) for name, f in tests if args.only in name]
    passed = failed = 0
    for name, test in tests:
        sys.stdout.write("RUN  %s\n" % name)
        sys.stdout.flush()
        try:
            test()
        except Exception:  # every failure is reported, then the next test runs
            failed += 1
            sys.stdout.write("FAIL %s\n%s" % (name, traceback.format_exc()))
        else:
            passed += 1
            sys.stdout.write("PASS %s\n" % name)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    if not tests:
        print("no tests ran")
    sys.exit(1 if failed or not tests else 0)
