"""The sysop's console in the end-to-end tests: a tmux pane, never the
user's own server, that a door or a shell runs in (Tmux, DoorShell,
LocalDoor); its screen read as text or as cells with their colours and
compared with a terminal emulator's; the terminal's modes a program left."""

import itertools
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import e2e_util as e2e


# --- tmux -------------------------------------------------------------------

_tmux_count = itertools.count(1)


class Tmux:
    """One detached tmux session on a private server (-L), never the user's.

    command is a list of arguments or a /bin/sh command line. The pane is
    width x height with no status line, and stays on screen after its command
    ends so the last screen and the exit status can be read.
    """

    def __init__(self, command, width=80, height=25, cwd=None, env=None):
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is not installed")
        # The random part keeps a server that a killed test run left behind
        # from being taken for this one when its process number comes again.
        self.socket_name = "slangor-e2e-%d-%d-%s" % (os.getpid(), next(_tmux_count),
                                                     secrets.token_hex(4))
        self.target = "main"
        self._config = tempfile.NamedTemporaryFile("w", prefix="slangor-e2e-tmux-",
                                                   suffix=".conf", delete=False)
        self._config.write("set -g status off\nset -g remain-on-exit on\n"
                           "set -g default-shell /bin/sh\nset -g history-limit 2000\n")
        self._config.close()
        self._status_path = self._config.name + ".status"
        if not isinstance(command, str):
            command = shlex.join(str(c) for c in command)
        if env:
            command = "env %s %s" % (shlex.join("%s=%s" % kv for kv in env.items()), command)
        status = shlex.quote(self._status_path)
        command = "%s; echo $? > %s.new && mv %s.new %s" % (command, status, status, status)
        client_env = dict(os.environ)
        client_env.pop("TMUX", None)
        self._client_env = client_env
        self._tmux("new-session", "-d", "-s", self.target, "-x", str(width), "-y", str(height),
                   *(["-c", str(cwd)] if cwd else []), command)

    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-u", "-L", self.socket_name, "-f", self._config.name,
                                 *args], capture_output=True, text=True, env=self._client_env)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def send_keys(self, *keys, literal=False):
        """tmux key names ("Enter", "C-c", "Up") or, with literal=True, plain text."""
        self._tmux("send-keys", "-t", self.target, *(["-l"] if literal else []), *keys)

    def type(self, text):
        self.send_keys(text, literal=True)

    def capture(self, escapes=False):
        """The visible screen; escapes=True keeps colours and attributes (-e)."""
        return self._tmux("capture-pane", "-p", "-t", self.target, *(["-e"] if escapes else []))

    def cursor(self):
        """The cursor's (column, row) in the pane, from 1."""
        x, y = self._tmux("display-message", "-p", "-t", self.target,
                          "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def wait_for_text(self, text, timeout=e2e.DEFAULT_TIMEOUT, regex=False):
        """Waits until text (or a regex) is on screen; returns the screen."""
        def found():
            screen = self.capture()
            hit = re.search(text, screen) if regex else text in screen
            return screen if hit else None
        try:
            return e2e.wait_until(found, timeout, "%r on the tmux screen" % text)
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None

    def rows(self):
        """The screen as height lines of text, trailing blanks removed."""
        lines = self.capture().split("\n")[:self.height]
        return [line.rstrip() for line in lines] + [""] * (self.height - len(lines))

    def wait_for_screen(self, predicate, timeout=e2e.DEFAULT_TIMEOUT, what="the screen"):
        """Waits until predicate(rows) is true for the text rows; returns them."""
        def check():
            rows = self.rows()
            return rows if predicate(rows) else None
        try:
            return e2e.wait_until(check, timeout, what)
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None

    def alternate_screen(self):
        """True while the program in the pane keeps the terminal's alternate screen."""
        return self._tmux("display-message", "-p", "-t", self.target, "#{alternate_on}").strip() == "1"

    def exit_status(self):
        """The command's exit status once it ended, else None."""
        # Written by the pane's shell: tmux 3.3 sometimes loses the status of a
        # command whose terminal it saw close first.
        return e2e.read_number(self._status_path)

    def wait_for_exit(self, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits for the command to end and returns its exit status."""
        e2e.wait_until(lambda: self.exit_status() is not None, timeout,
                       "the tmux command to end")
        return self.exit_status()

    def close_terminal(self):
        """Closes the pane's terminal as a terminal window closing does: tmux
        goes and with it the pty's master side. A program in a session of
        its own (own_session) gets no hang-up signal from it."""
        self._tmux("kill-server", check=False)

    def kill(self):
        self._tmux("kill-server", check=False)
        for path in (self._config.name, self._status_path):
            try:
                os.unlink(path)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:
                sys.stdout.write("--- tmux screen ---\n%s--- end ---\n" % self.capture())
            except AssertionError:
                pass
        self.kill()
        return False


def bbs_port_on_screen(tmux, timeout=e2e.DEFAULT_TIMEOUT):
    """The port of a BBS started inside tmux, read off its "listening on" line."""
    screen = tmux.wait_for_text(r"listening on \S+:\d+", timeout, regex=True)
    return int(re.search(r"listening on \S+:(\d+)", screen).group(1))


# --- Screen cells -----------------------------------------------------------

class Cell:
    """One character cell of a captured screen with its colours.

    fg and bg are None for the terminal's default colour, 0-15 for the
    classic palette (SGR 30-37/40-47 give 0-7, 90-97/100-107 give 8-15),
    a 256-colour index, or an (r, g, b) tuple. attrs holds the other SGR
    attributes that are on: "bold", "dim", "italic", "underline", "blink",
    "reverse", "hidden", "strike".
    """

    __slots__ = ("char", "fg", "bg", "attrs")

    def __init__(self, char=" ", fg=None, bg=None, attrs=frozenset()):
        self.char, self.fg, self.bg, self.attrs = char, fg, bg, frozenset(attrs)

    @property
    def bold(self):
        return "bold" in self.attrs

    def pc_fg(self):
        """The foreground as one of the 16 PC colours: bold lifts 0-7 to 8-15,
        as a terminal with bold-as-bright shows it. None for the default."""
        if isinstance(self.fg, int) and self.fg < 8 and self.bold:
            return self.fg + 8
        return self.fg

    def __eq__(self, other):
        return isinstance(other, Cell) and (self.char, self.fg, self.bg, self.attrs) == (
            other.char, other.fg, other.bg, other.attrs)

    __hash__ = None

    def __repr__(self):
        return "Cell(%r, fg=%r, bg=%r, attrs=%s)" % (self.char, self.fg, self.bg,
                                                    sorted(self.attrs))


_SGR_ATTRS = {1: "bold", 2: "dim", 3: "italic", 4: "underline", 5: "blink", 7: "reverse",
              8: "hidden", 9: "strike"}
_SGR_ATTRS_OFF = {22: ("bold", "dim"), 23: ("italic",), 24: ("underline",), 25: ("blink",),
                  27: ("reverse",), 28: ("hidden",), 29: ("strike",)}
_CAPTURE_ESCAPE = re.compile(r"\x1b\[([0-9;:]*)m|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
                             r"|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]")


def _extended_colour(params, i):
    """Reads 5;n or 2;r;g;b after a 38 or 48 at params[i]; returns (colour, next i)."""
    if i + 1 < len(params) and params[i + 1] == 5 and i + 2 < len(params):
        return params[i + 2], i + 3
    if i + 1 < len(params) and params[i + 1] == 2 and i + 4 < len(params):
        return tuple(params[i + 2:i + 5]), i + 5
    return None, len(params)


def _apply_sgr(state, text):
    params = [int(p) if p else 0 for p in text.replace(":", ";").split(";")] if text else [0]
    i = 0
    while i < len(params):
        code = params[i]
        i += 1
        if code == 0:
            state.update(fg=None, bg=None, attrs=set())
        elif code in _SGR_ATTRS:
            state["attrs"].add(_SGR_ATTRS[code])
        elif code in _SGR_ATTRS_OFF:
            state["attrs"].difference_update(_SGR_ATTRS_OFF[code])
        elif 30 <= code <= 37:
            state["fg"] = code - 30
        elif 90 <= code <= 97:
            state["fg"] = code - 90 + 8
        elif code == 39:
            state["fg"] = None
        elif 40 <= code <= 47:
            state["bg"] = code - 40
        elif 100 <= code <= 107:
            state["bg"] = code - 100 + 8
        elif code == 49:
            state["bg"] = None
        elif code in (38, 48):
            colour, i = _extended_colour(params, i - 1)
            state["fg" if code == 38 else "bg"] = colour


def parse_cells(captured, width=80, height=25):
    """Turns `capture-pane -p -e` output into height rows of width Cells.

    tmux carries the SGR state over from one line to the next; cells past the
    end of a captured line are blank with the default colours.
    """
    state = {"fg": None, "bg": None, "attrs": set()}
    rows = []
    for line in captured.split("\n")[:height]:
        row = []
        pos = 0
        for match in _CAPTURE_ESCAPE.finditer(line):
            for char in line[pos:match.start()]:
                row.append(Cell(char, state["fg"], state["bg"], state["attrs"]))
            if match.group(0).endswith("m") and match.group(0).startswith("\x1b["):
                _apply_sgr(state, match.group(1))
            pos = match.end()
        for char in line[pos:]:
            row.append(Cell(char, state["fg"], state["bg"], state["attrs"]))
        rows.append((row + [Cell() for _ in range(width)])[:width])
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return rows


def row_text(cells_row):
    """The characters of a row of Cells, trailing blanks removed."""
    return "".join(cell.char for cell in cells_row).rstrip()


# A terminal emulator's cells (xterm.js: tests/e2e/xterm/render.js, or the
# browser's terminal through tests/e2e/browser/driver.js) against the
# sysop's console in tmux. An emulator's cell is a dict {"char", "fg", "bg",
# "bold", "attrs"}, fg already lifted to 8-15 for a bold 0-7.

def pc_colours(fg, bg, bold, attrs):
    """A cell's colours as a PC draws them: the default colours are light
    grey on black, bold lifts a dark foreground to its bright one (fg comes
    in with that lift done for the 16 colours) and reverse swaps the two."""
    if fg is None:
        fg = 15 if bold else 7
    if bg is None:
        bg = 0
    if "reverse" in attrs:
        fg, bg = bg, fg
    return fg, bg


def emulator_cell(cell):
    fg, bg = pc_colours(cell["fg"], cell["bg"], cell["bold"], cell["attrs"])
    return cell["char"], fg, bg, frozenset(cell["attrs"]) - {"bold", "reverse"}


def console_cell(cell):
    fg, bg = pc_colours(cell.pc_fg(), cell.bg, cell.bold, cell.attrs)
    return cell.char, fg, bg, frozenset(cell.attrs) - {"bold", "reverse"}


def cell_differences(caller_cells, console_cells, rows=24, cols=80):
    """The cells where an emulator's screen and the console's first rows
    differ, as (row, column, caller's, console's), from 1. A blank's
    foreground is not seen and is not compared."""
    found = []
    for y in range(rows):
        for x in range(cols):
            mine, theirs = emulator_cell(caller_cells[y][x]), console_cell(console_cells[y][x])
            if mine[0] == theirs[0] == " " and "underline" not in mine[3] | theirs[3]:
                mine, theirs = mine[:1] + mine[2:], theirs[:1] + theirs[2:]
            if mine != theirs:
                found.append((y + 1, x + 1, mine, theirs))
    return found


def cell_report(what, found, caller_cells, console_cells, rows=24):
    lines = ["%s: %d cells differ (row, column, caller's (char, fg, bg, attrs), console's):"
             % (what, len(found))]
    lines += ["  %r" % (d,) for d in found[:25]]
    lines.append("caller's screen:")
    lines += ["  |%s|" % "".join(c["char"] for c in row) for row in caller_cells]
    lines.append("console's rows 1-%d:" % rows)
    lines += ["  |%s|" % "".join(c.char for c in row) for row in console_cells[:rows]]
    return "\n".join(lines)


# --- A program started from a shell -----------------------------------------

class DoorShell(Tmux):
    """A program started from a shell in tmux, the way a sysop starts a door.

    When the program ends its exit code is written to a file and an
    interactive bash (no profile, prompt PROMPT) takes over the terminal, so
    a test can look at the screen the program left and type at the prompt.
    """

    PROMPT = "e2e$ "

    def __init__(self, command, width=80, height=25, cwd=None, own_session=False):
        handle, self._code_path = tempfile.mkstemp(prefix="slangor-e2e-code-")
        os.close(handle)
        os.unlink(self._code_path)
        self._pid_path = self._code_path + ".pid"
        self._own_session = own_session
        code = shlex.quote(self._code_path)
        run = shlex.join(str(c) for c in command)
        if own_session:
            # A session of its own, without a controlling terminal: the pane
            # closing sends the program no SIGHUP, and the shell that notes
            # its pid and exit code outlives the terminal with it. Standard
            # input is handed on by hand, as a background command gets
            # /dev/null otherwise.
            inner = ("exec 3<&0; %s <&3 3<&- & echo $! > %s; wait $!; "
                     "echo $? > %s.new && mv %s.new %s"
                     % (run, shlex.quote(self._pid_path), code, code, code))
            line = "setsid -w sh -c %s" % shlex.quote(inner)
        else:
            line = "%s; echo $? > %s.new && mv %s.new %s" % (run, code, code, code)
        line += "; HISTFILE=/dev/null PS1=%s exec bash --norc --noprofile -i" % (
            shlex.quote(self.PROMPT))
        super().__init__(line, width=width, height=height, cwd=cwd)
        self.width, self.height = width, height

    def program_pid(self, timeout=e2e.DEFAULT_TIMEOUT):
        """The pid of the running program: noted by the shell of its own
        session, else the one child of the pane's shell."""
        if self._own_session:
            return e2e.wait_until(lambda: e2e.read_number(self._pid_path), timeout,
                                  "the program's pid")
        shell = int(self._tmux("display-message", "-p", "-t", self.target, "#{pane_pid}"))

        def child():
            try:
                found = Path("/proc/%d/task/%d/children" % (shell, shell)).read_text().split()
            except OSError:
                return None
            return int(found[0]) if found else None
        return e2e.wait_until(child, timeout, "the program to start")

    def cells(self):
        """The screen as rows of Cells (see parse_cells), blanks at line ends kept."""
        captured = self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
        return parse_cells(captured, self.width, self.height)

    def terminal_settings(self, timeout=e2e.DEFAULT_TIMEOUT):
        """`stty -a` of the terminal, typed at the prompt once the program ended."""
        handle, path = tempfile.mkstemp(prefix="slangor-e2e-stty-")
        os.close(handle)
        try:
            self.type("stty -a > %s.new && mv %s.new %s" % ((shlex.quote(path),) * 3))
            self.send_keys("Enter")
            return e2e.wait_until(lambda: Path(path).read_text(), timeout, "stty's report")
        finally:
            os.unlink(path)

    def program_exit_code(self):
        """The program's exit code once it ended, else None."""
        return e2e.read_number(self._code_path)

    def wait_for_program_exit(self, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its exit code."""
        try:
            e2e.wait_until(lambda: self.program_exit_code() is not None, timeout,
                           "the program to end")
        except AssertionError as failure:
            raise AssertionError("%s; the screen:\n%s" % (failure, self.capture())) from None
        return self.program_exit_code()

    def kill(self):
        super().kill()
        # A program in a session of its own outlives tmux: a test that
        # failed must not leave it running.
        pid = e2e.read_number(self._pid_path) if self._own_session else None
        if pid is not None and self.program_exit_code() is None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for path in (self._code_path, self._code_path + ".new", self._pid_path):
            try:
                os.unlink(path)
            except OSError:
                pass


# --- The door on the local console ------------------------------------------

class LocalDoor(DoorShell):
    """The door on the local console, started from a shell in tmux."""

    def __init__(self, build_dir, *args, cwd=None, door=None, env=None, own_session=False):
        command = [door or e2e.program(build_dir, "slangor"), *(args or ["-L"])]
        if env:
            # Changes to the door's environment; a value of None unsets the variable.
            # env takes its -u options before the assignments.
            unset = [option for name, value in env.items() if value is None
                     for option in ("-u", name)]
            assigned = ["%s=%s" % (name, value) for name, value in env.items() if value is not None]
            command = ["env", *unset, *assigned, *command]
        super().__init__(command, cwd=cwd, own_session=own_session)

    def log_in(self, name):
        """Answers the local name prompt and waits for the disclaimer's question."""
        self.wait_for_text("Enter your name:")
        self.type(name)
        self.send_keys("Enter")
        self.wait_for_text("(Y/N)")

    def wait_for_menu(self, timeout=e2e.DEFAULT_TIMEOUT):
        """Waits for the word menu with an empty prompt; returns the text rows."""
        return self.wait_for_screen(
            lambda rows: "SLaNgOR DOOR" in rows[0] and rows[19] == e2e.MENU_PROMPT
            and e2e.PAUSE_PROMPT not in "".join(rows), timeout,
            "the menu with an empty prompt")

    def start_game(self, name="Sysop Sam"):
        """Logs in, accepts the disclaimer with Enter and waits for the menu."""
        self.log_in(name)
        self.send_keys("Enter")
        return self.wait_for_menu()

    def pick(self, word):
        self.type(word)
        self.send_keys("Enter")

    def status(self):
        """(name, speed, minutes) from row 25, or None when it is not the caller line."""
        return e2e.caller_status(self.rows()[24])


# --- The terminal's modes ---------------------------------------------------

def assert_cooked(settings, what="the terminal"):
    """Fails unless `stty -a` output shows a terminal back in its usual modes."""
    for flag in ("icanon", "echo", "isig", "opost"):
        assert re.search(r"(?<![-\w])%s\b" % flag, settings), \
            "%s: terminal left with -%s:\n%s" % (what, flag, settings)
