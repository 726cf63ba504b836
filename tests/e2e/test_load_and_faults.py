"""The door under load and faults, through the test BBS.

Fifty callers at once, each a whole scripted visit; a caller who floods
10 MB of keys while the door pages; the screen file replaced under a
running door; a caller who leaves in the middle of a long page. Each ends
with exit code 0, the sysop's terminal restored where the door had one, and
no process of the call left running.
"""

import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

ARGS = e2e.parse_args()
SECTIONS = e2e.screen_sections(e2e.screen_file(ARGS.build_dir))
# Generous for a loaded 2-core machine: these bound hangs, they time nothing.
STEP = 90.0
CALLERS = 50
FLOOD_BYTES = 10 * 1024 * 1024


def page_lines(section):
    """The lines of a section a caller can look for (blank ones say nothing)."""
    return [line.strip() for line in SECTIONS[section] if line.strip()]


def assert_shows(text, section, who):
    for line in page_lines(section):
        assert line in text, "%s: no %r of %s in:\n%s" % (who, line, section, text[-3000:])


# --- Fifty callers at once ---------------------------------------------------------

# Short words, so every page fits without a -More- prompt.
WORDS = [word for word, lines in SECTIONS.items()
         if len(lines) < 20 and word not in ("DISCLAIMER", "INTRO", "OUTRO")]


def scripted_visit(port, index):
    """One caller who speaks telnet: login, disclaimer, one word, its pause,
    and quit, each screen checked; returns what went wrong, or None."""
    word = WORDS[index % len(WORDS)]
    try:
        with e2e_callers.Caller(port, timeout=STEP) as caller:
            e2e_bbs.answer_login(caller, STEP)
            mark = e2e_callers.caller_to_menu(caller, timeout=STEP)
            assert_shows(e2e_callers.to_text(caller.data[:mark]), "DISCLAIMER", "caller %d" % index)
            caller.send(word.lower() + "\r")
            e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark, STEP)
            assert_shows(e2e_callers.to_text(caller.data[mark:]), word, "caller %d" % index)
            mark = len(caller.data)
            caller.send(b" ")
            e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark, STEP)
            caller.send(b"q\r")
            data = caller.recv_until_closed(STEP)
            text = e2e_callers.to_text(data[mark:])
            assert_shows(text, "OUTRO", "caller %d" % index)
            assert text.endswith(e2e.FAREWELL + "\r\n"), text[-300:]
    except Exception as failure:  # reported with the others, below
        return "caller %d (%s): %s" % (index, word, failure)
    return None


def test_fifty_callers_at_once():
    with e2e_bbs.BbsInShell(ARGS.build_dir, ["--nodes", str(CALLERS)], negotiate=True) as bbs:
        results = [None] * CALLERS
        started = threading.Barrier(CALLERS)

        def run(index):
            started.wait(STEP)
            results[index] = scripted_visit(bbs.port, index)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(CALLERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(4 * STEP)
        failures = [r for r in results if r] + ["a caller still running" for t in threads
                                                if t.is_alive()]
        assert not failures, "\n".join(failures[:5])
        bbs.wait_for_log("caller %d: disconnected" % CALLERS, STEP)
        for n in range(1, CALLERS + 1):
            bbs.wait_for_log("caller %d: disconnected" % n, STEP)
        log = bbs.log()
        assert log.count("door exited with code 0") == CALLERS, log
        assert "killed by signal" not in log, log
        bbs.stop_and_check()


# --- A flood of keys while the door pages ---------------------------------------------

def flood_block():
    # Keys the word prompt refuses or takes as editing, telnet commands the
    # channel removes, cursor keys and eight-bit bytes.
    block = (b"x" * 4000 + bytes([255, 241]) + b"\x1b[D\x1b[C" + b"\xb0\xfe\x01" + b"x" * 85)
    return block * 16


def test_a_10_mb_flood_of_keys_while_the_door_pages():
    with e2e_bbs.SysopBbs(ARGS.build_dir, settings_after=True) as sysop:
        with e2e_callers.Caller(sysop.port, timeout=STEP) as caller:
            mark = e2e_callers.caller_to_menu(caller, timeout=STEP)
            # The long word, continuous from its first -More-, then the flood,
            # then Enter and quit: the door takes them in that order, after
            # every byte of the flood.
            caller.send(b"hiphop\rc")
            sent, errors = [0], []
            # A socket of its own for the flood, whose time limit reading
            # the caller's socket does not change.
            flood_socket = socket.socket(fileno=os.dup(caller.sock.fileno()))
            flood_socket.settimeout(4 * STEP)

            def flood():
                block = flood_block()
                try:
                    while sent[0] < FLOOD_BYTES:
                        flood_socket.sendall(block)
                        sent[0] += len(block)
                    flood_socket.sendall(b"\rq\r")
                except OSError as failure:
                    errors.append(failure)
                finally:
                    flood_socket.close()

            flooder = threading.Thread(target=flood)
            flooder.start()
            # Read all along, so the door's output never waits on this caller.
            try:
                data = caller.recv_until_closed(4 * STEP)
            finally:
                flooder.join(STEP)
            assert not flooder.is_alive() and not errors and sent[0] >= FLOOD_BYTES, \
                "the door stopped taking keys after %d bytes: %r" % (sent[0], errors)
            text = e2e_callers.to_text(data[mark:])
            assert_shows(text, "HIPHOP", "the flooded caller")
            assert_shows(text[text.rindex(e2e.MENU_PROMPT):], "OUTRO", "the flooded caller")
            assert text.endswith(e2e.FAREWELL + "\r\n"), text[-300:]
        sysop.check_clean_end()


# --- The screen file replaced under a running door ---------------------------------------

class PrivateDoor:
    """A copy of the door under test with a screen file of its own, which a
    test may change without touching the one other tests read."""

    def __init__(self, build_dir, name="slangor"):
        self.dir = Path(tempfile.mkdtemp(prefix="slangor-e2e-door-"))
        home = e2e.program_home(build_dir, name)
        shutil.copy2(home / name, self.dir / name)
        shutil.copy2(home / "sl-scr.1", self.dir / "sl-scr.1")
        self.door = self.dir / name
        self.screen_file = self.dir / "sl-scr.1"

    def screen_text(self, section, lines):
        """The original screen file with section's text replaced by lines."""
        out, skipping = [], False
        for line in self.original().split("\r\n"):
            if skipping and line.startswith("@"):
                skipping = False
            if not skipping:
                out.append(line)
            if line == "@" + section:
                out.extend(lines)
                skipping = True
        return "\r\n".join(out)

    def original(self):
        return (Path(e2e.screen_file(ARGS.build_dir)).read_bytes().decode("cp437"))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def look_up(caller, word):
    """Pages word, waits at the pause, leaves it; returns the page's text."""
    mark = len(caller.data)
    caller.send(word + "\r")
    e2e_callers.caller_waits_at(caller, e2e.PAUSE_PROMPT, mark, STEP)
    page = e2e_callers.to_text(caller.data[mark:])
    mark = len(caller.data)
    caller.send(b" ")
    e2e_callers.caller_waits_at(caller, e2e.MENU_PROMPT + " ", mark, STEP)
    return page


def test_the_screen_file_replaced_while_the_door_runs():
    door = PrivateDoor(ARGS.build_dir)
    try:
        with e2e_bbs.SysopBbs(ARGS.build_dir, door=door.door, settings_after=True) as sysop:
            with e2e_callers.Caller(sysop.port, timeout=STEP) as caller:
                e2e_callers.caller_to_menu(caller, timeout=STEP)
                assert_shows(look_up(caller, "dog"), "DOG", "before any change")

                # An editor's way: a new file renamed over the old one.
                fresh = door.dir / "sl-scr.new"
                fresh.write_bytes(door.screen_text("DOG", ["Replaced by a rename."])
                                  .encode("cp437"))
                os.rename(fresh, door.screen_file)
                page = look_up(caller, "dog")
                assert "Replaced by a rename." in page, page
                assert page_lines("DOG")[-1] not in page, page

                # Written over in place, shorter than before.
                with open(door.screen_file, "r+b") as screen:
                    screen.truncate(0)
                    screen.write(door.screen_text("DOG", ["Rewritten in place."])
                                 .encode("cp437"))
                page = look_up(caller, "dog")
                assert "Rewritten in place." in page, page
                assert_shows(look_up(caller, "crib"), "CRIB", "after the rewrite")

                # Gone: the page is empty, and the call goes on.
                door.screen_file.unlink()
                page = look_up(caller, "dog")
                assert "Rewritten in place." not in page, page
                mark = len(caller.data)
                caller.send(b"q\r")
                text = e2e_callers.to_text(caller.recv_until_closed(STEP)[mark:])
                assert text.endswith(e2e.FAREWELL + "\r\n"), text[-300:]
            sysop.check_clean_end()
    finally:
        door.remove()


# --- A caller who leaves in the middle of a long page -----------------------------------

def leave(caller, abruptly):
    if abruptly:  # a reset, as from a client that was killed
        caller.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    caller.close()


def test_the_caller_leaves_in_the_middle_of_a_long_page():
    door = PrivateDoor(ARGS.build_dir)
    try:
        # Some 2 MB of page: far more than the queues and the socket hold,
        # so the door is still sending when the caller goes.
        long_page = ["Line %05d of a long page, |13in colour|07, to the end." % n
                     for n in range(40000)]
        door.screen_file.write_bytes(door.screen_text("HIPHOP", long_page).encode("cp437"))
        for abruptly in (False, True):
            how = "reset" if abruptly else "closed"
            with e2e_bbs.SysopBbs(ARGS.build_dir, door=door.door, settings_after=True) as sysop:
                caller = e2e_callers.Caller(sysop.port, timeout=STEP)
                mark = e2e_callers.caller_to_menu(caller, timeout=STEP)
                caller.send(b"hiphop\rc")
                caller.recv_until(lambda data: b"Line 00500" in data[mark:], STEP)
                assert b"Line 39999" not in caller.data, "the page ended before the caller left"
                leave(caller, abruptly)
                sysop.check_clean_end(how)
                assert "Connection lost." in sysop.capture(), "%s: %s" % (how, sysop.capture())
    finally:
        door.remove()


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
