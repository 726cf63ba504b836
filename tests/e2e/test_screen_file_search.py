"""A word whose section lies behind tens of gigabytes of a sparse screen
file: the search for its header reads for many seconds. A hang-up (SIGHUP)
or a request to end (SIGTERM) that comes meanwhile ends the door in order
within 5 seconds, with exit code 0, as at any key wait, instead of after
the search.
"""

import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402
import e2e_processes  # noqa: E402

ARGS = e2e.parse_args()
HOLE = 64 << 30  # read as zeros at memory speed: far longer than 5 s


def door_with_a_huge_screen_file(folder):
    """A copy of the door in a folder of its own (the door reads the screen
    file beside its program), whose screen file has the sections a visit
    needs first and the word DOG behind a sparse hole."""
    door = Path(folder) / "slangor"
    shutil.copy2(os.path.realpath(e2e.program(ARGS.build_dir, "slangor")), door)
    kept, keep = [], False
    for line in Path(e2e.screen_file(ARGS.build_dir)).read_bytes().splitlines(keepends=True):
        if line.startswith(b"@"):
            keep = line.strip() in (b"@DISCLAIMER", b"@INTRO", b"@OUTRO")
        if keep:
            kept.append(line)
    with open(Path(folder) / "sl-scr.1", "wb") as out:
        out.write(b"".join(kept))
        out.truncate(out.tell() + HOLE)
        out.seek(0, os.SEEK_END)
        out.write(b"\r\n@DOG\r\nA dog.\r\n")
    return door


def test_an_end_during_the_search_for_a_section_is_acted_on_at_once():
    for sig, what in ((signal.SIGHUP, "hang-up"), (signal.SIGTERM, "terminate")):
        with tempfile.TemporaryDirectory(prefix="slangor-e2e-search-") as folder:
            door = door_with_a_huge_screen_file(folder)
            bbs = e2e_bbs.Bbs(ARGS.build_dir, door, once=True)
            caller = e2e_callers.Caller(bbs.port)
            with bbs, caller:
                e2e_callers.caller_to_menu(caller)
                pid = e2e_processes.door_pid(bbs.node_dir)
                caller.send(b"dog\r")
                time.sleep(1.0)  # well into the search
                sent = time.monotonic()
                os.kill(pid, sig)
                bbs.wait_for_log("caller 1: door exited with code 0", timeout=5.0)
                took = time.monotonic() - sent
                assert took < 5.0, "%s answered after %.1f s" % (what, took)
                assert "A dog." not in e2e_callers.to_text(caller.data), what
                assert bbs.wait() == 0


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
