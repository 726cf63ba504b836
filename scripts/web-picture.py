#!/usr/bin/env python3
"""Makes doc/web-door.png, the picture of the web door in the README, from
a real run: the test BBS with --web, its page in headless Chromium (the end-
to-end tests' browser driver) in a window of 960 x 640, a caller at the menu
with a word typed.

    python3 scripts/web-picture.py [--build-dir build] [--out doc/web-door.png]

Needs what the browser tests need (scripts/setup.sh installs it) and the
DejaVu fonts the page asks for (Debian: fonts-dejavu-core).
"""

import argparse
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(HERE / "tests" / "e2e"))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_web  # noqa: E402

# The window the picture is of: the page fills it, its terminal's font sized
# to it, so the picture is the whole window.
WINDOW = (960, 640)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, default=HERE / "build")
    parser.add_argument("--out", type=Path, default=HERE / "doc" / "web-door.png")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    door = e2e.program(build, "slangor")
    with e2e_bbs.Bbs(build, door, args=["--web", "0"]) as bbs, e2e_web.Browser() as browser:
        tab = browser.open(e2e_web.web_page_address(bbs), *WINDOW)
        tab.wait_for(e2e_web.web_screen_at_disclaimer, "the disclaimer")
        tab.focus_terminal()
        tab.type("y")
        tab.wait_for(e2e_web.web_screen_at_menu, "the menu")
        tab.type("dog")
        tab.wait_for(lambda t: t["screen"][19] == e2e.MENU_PROMPT + " DOG",
                     "the word typed at the menu")
        tab.screenshot(args.out.resolve())
        # The word's page, a key at its pause, and the call ended at the menu.
        tab.press("Enter")
        tab.wait_for(lambda t: any(e2e.PAUSE_PROMPT in row for row in t["screen"]),
                     "the page's pause")
        tab.press("Enter")
        tab.wait_for(e2e_web.web_screen_at_menu, "the menu again")
        tab.type("q")
        tab.press("Enter")
        tab.wait_for_state("closed")
    print("wrote %s" % args.out)


if __name__ == "__main__":
    main()
