"""Callers of the web door in a real browser: Debian's Chromium, headless,
driven through the DevTools protocol (tests/e2e/browser/driver.js).

The test BBS serves its page with --web; each page's WebSocket is one
caller of the door. With one node the BBS runs in tmux, so its terminal is
the door's local console, and the browser's terminal (xterm.js, 80 x 25,
the PC's 16 colours as its palette) must show the menu cell for cell as
the sysop's rows 1-24 do, in the same colours. The keys go in through the
browser's keyboard, so the page's own key path (term.onData) carries them.

A caller who closes the tab hangs up: the door notices, ends within 5 s
with exit code 0. With two nodes two pages play at once, a third is told
every node is busy and its socket closed with 1013, and once a caller
leaves a new page gets the node.
"""

import os
import re
import sys
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402

ARGS = e2e.parse_args()
SECTIONS = e2e.screen_sections(e2e.screen_file(ARGS.build_dir))
COLS, ROWS = 80, 25
WINDOW_ROWS = 24  # the door's window; the console's row 25 is its status line
HANG_UP_BOUND = 5.0  # from the tab closing to the door's end, as a sysop expects
# Only keeps a hung door from hanging the test; the bound above is checked.
END_LIMIT = 30.0
DISCONNECTED = "[disconnected]"
STREAMING = 100000  # bytes of pages the browser has taken in: well into them


def shows_section(lines, name):
    """True when the screen file's section name is in the terminal's lines,
    line for line; its last line may go on (with the answer to a question,
    a prompt)."""
    section = SECTIONS[name]
    while section and not section[-1]:
        section = section[:-1]
    for start in range(len(lines) - len(section) + 1):
        if (lines[start:start + len(section) - 1] == section[:-1]
                and lines[start + len(section) - 1].startswith(section[-1])):
            return True
    return False


def wait_for_section(tab, name, timeout=e2e.DEFAULT_TIMEOUT):
    return tab.wait_for(lambda t: shows_section(t["lines"], name),
                        "the section %s in the browser's terminal" % name, timeout)


def wait_for_disclaimer(tab):
    terminal = tab.wait_for(e2e.web_screen_at_disclaimer, "the disclaimer's question")
    assert shows_section(terminal["lines"], "DISCLAIMER"), tab.describe(terminal)
    return terminal


def wait_for_menu(tab, what="the menu with an empty prompt"):
    return tab.wait_for(e2e.web_screen_at_menu, what)


def accept_disclaimer(tab):
    """"y" through the browser's keyboard: the menu (after the intro, shown
    for a moment only)."""
    tab.focus_terminal()
    tab.type("y")
    return wait_for_menu(tab)


def play(tab, word, typo=""):
    """Types word and Enter at the menu (with typo typed after it and rubbed
    out with Backspace first, when given); waits for its text and the pause
    prompt, in UTF-8 as the web door sends it (the prompt's dots "·", which
    code page 437 would have shown as "ú")."""
    tab.type(word.lower() + typo)
    for _ in typo:
        tab.press("Backspace")
    tab.press("Enter")
    wait_for_section(tab, word)
    return tab.wait_for(lambda t: any(row.rstrip().endswith(e2e.PAUSE_PROMPT)
                                      for row in t["screen"]),
                        "the pause prompt %r after %s" % (e2e.PAUSE_PROMPT, word))


def quit_door(tab):
    """"q" and Enter at the menu: the outro, the BBS's farewell, and the
    socket closed in order (1000), the page saying so."""
    tab.type("q")
    tab.press("Enter")
    wait_for_section(tab, "OUTRO")
    tab.wait_for_text(e2e.FAREWELL)
    terminal = tab.wait_for_state("closed")
    assert any(DISCONNECTED in line for line in terminal["lines"]), tab.describe(terminal)
    closes = tab.closes()
    assert [c["code"] for c in closes] == [e2e.WEB_CLOSE_NORMAL], closes
    return terminal


def open_door_page(browser, address):
    """A new tab at the door's page, once its socket has opened (or been
    closed already); checks the page is what a caller is given: an 80 x 25
    terminal, and nothing fetched from anywhere but the BBS."""
    tab = browser.open(address)
    terminal = tab.wait_for(lambda t: t["state"] in ("open", "closed"), "the socket to open")
    assert (terminal["cols"], terminal["rows"]) == (COLS, ROWS), terminal
    origin = urlsplit(address)
    foreign = [url for url in tab.requests()
               if (urlsplit(url).scheme, urlsplit(url).netloc) != (origin.scheme, origin.netloc)]
    assert not foreign, "the page fetched from elsewhere: %r" % foreign
    return tab


def check_the_hint_to_leave(tab):
    """The page's text beside the terminal tells how to leave: Q in the
    door, or closing the tab."""
    hint = tab.eval("""(() => {
        const terminal = window.slangor.term.element;
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        let text = '';
        for (let node = walk.nextNode(); node; node = walk.nextNode())
          if (!terminal.contains(node) && node.parentElement.offsetParent !== null)
            text += node.textContent + ' ';
        return text;
    })()""")
    assert re.search(r"\bQ\b", hint) and re.search(r"\btab\b", hint), "the page's text: %r" % hint


def menu_agrees(sysop, tab, what):
    """Waits until the browser's terminal shows the menu as the sysop's
    console does, cell for cell over rows 1-24 with the same PC colours, the
    cursor in the same place and the browser's row 25 blank."""
    last = {}

    def same():
        terminal = tab.terminal(cells=True)
        console = sysop.cells(keep_blanks=True)
        last.update(terminal=terminal, console=console, found=None)
        if not e2e.web_screen_at_menu(terminal):
            return None
        last["found"] = e2e.cell_differences(terminal["cells"], console, WINDOW_ROWS, COLS)
        return terminal if not last["found"] else None
    try:
        terminal = e2e.wait_until(same, e2e.DEFAULT_TIMEOUT, what, interval=0.2)
    except AssertionError as failure:
        if last.get("found"):
            raise AssertionError(e2e.cell_report(what, last["found"], last["terminal"]["cells"],
                                                 last["console"], WINDOW_ROWS)) from None
        raise AssertionError("%s\n%s" % (failure, tab.describe(last.get("terminal")))) from None
    cursor = terminal["cursor"]
    assert (cursor[0] + 1, cursor[1] + 1) == sysop.cursor(), \
        "%s: the browser's cursor %r, the console's %r" % (what, cursor, sysop.cursor())
    assert terminal["screen"][WINDOW_ROWS] == "", \
        "%s: the browser's row 25: %r" % (what, terminal["screen"][WINDOW_ROWS])
    # The menu is drawn in colour: agreeing on it says something.
    colours = {e2e.emulator_cell(cell)[1:3] for row in terminal["cells"][:WINDOW_ROWS]
               for cell in row if cell["char"] != " "}
    assert len(colours) >= 3, "%s: the menu's colours: %r" % (what, colours)


def test_a_browser_caller_plays_and_sees_the_sysops_screen():
    with e2e.SysopBbs(ARGS.build_dir, args=["--web", "0"]) as sysop, e2e.Browser() as browser:
        tab = open_door_page(browser, e2e.web_page_address(sysop))
        check_the_hint_to_leave(tab)
        wait_for_disclaimer(tab)
        accept_disclaimer(tab)
        menu_agrees(sysop, tab, "the menu")

        # The browser's Backspace rubs out at the door's prompt.
        play(tab, "DOG", typo="xy")
        sysop.wait_for_text(e2e.PAUSE_PROMPT)
        # A key at the pause: the menu again, on a screen cleared of the page.
        tab.press("Enter")
        wait_for_menu(tab, "the menu after the page")
        menu_agrees(sysop, tab, "the menu after the page")

        quit_door(tab)
        assert sysop.wait_for_exit(END_LIMIT) == 0, sysop.log()
        assert "caller 1: door exited with code 0" in sysop.log(), sysop.log()


# Moments in the middle of paging at which the caller closes the tab.

def at_the_more_prompt(tab):
    # A long word stops at its -More- prompt, the rest of it still to come.
    tab.type("hiphop")
    tab.press("Enter")
    tab.wait_for(lambda t: any(row.startswith(e2e.MORE_PROMPT) for row in t["screen"]),
                 "the -More- prompt of HIPHOP")


def with_pages_still_streaming(tab):
    # Eight hundred long words typed ahead at once, as one paste of 7.2 KB
    # (the BBS hangs up on a message of over 4 KB: the page sends a paste in
    # pieces), each paged on without stopping and its pause answered:
    # megabytes of pages, the tab closed while they stream in.
    tab.input("hiphop\rcx" * 800)
    e2e.wait_until(lambda: tab.sockets()["received"] > STREAMING, e2e.DEFAULT_TIMEOUT,
                   "%d bytes of pages in the browser" % STREAMING)


def close_the_tab_and_check(step):
    name = step.__name__.replace("_", " ")
    with e2e.SysopBbs(ARGS.build_dir, args=["--web", "0"]) as sysop, e2e.Browser() as browser:
        tab = open_door_page(browser, e2e.web_page_address(sysop))
        wait_for_disclaimer(tab)
        accept_disclaimer(tab)
        step(tab)
        start = time.monotonic()
        tab.close()
        try:
            e2e.wait_until(lambda: "door exited" in sysop.log() or "killed by signal" in sysop.log(),
                           END_LIMIT, "the door to end", interval=0.02)
        except AssertionError:
            raise AssertionError("%s: the door still runs %.0f s after the tab closed; log:\n%s"
                                 % (name, END_LIMIT, sysop.log())) from None
        took = time.monotonic() - start
        print("%s: the door ended %.2f s after the tab closed" % (name, took))
        log = sysop.log()
        assert "caller 1: door exited with code 0" in log, "%s:\n%s" % (name, log)
        assert took <= HANG_UP_BOUND, "%s: the door ended %.1f s after the tab closed" % (name, took)
        assert sysop.wait_for_exit(END_LIMIT) == 0, "%s:\n%s" % (name, sysop.log())
        screen = sysop.capture()
        assert "Connection lost." in screen, "%s: the sysop's screen:\n%s" % (name, screen)


def test_closing_the_tab_in_the_middle_of_a_page_is_a_hang_up():
    failures = []
    for step in (at_the_more_prompt, with_pages_still_streaming):
        try:
            close_the_tab_and_check(step)
        except AssertionError as failure:
            failures.append(str(failure))
    assert not failures, "\n\n".join(failures)


def caller_let_in(browser, address, bbs):
    """A new page once a caller has left: it gets the node and the door's
    disclaimer. The BBS frees the node a moment after the caller's page has
    closed (when the node's process has ended, which nothing shows): a page
    that comes within that moment is told the nodes are busy, and a caller
    calls again."""
    deadline = time.monotonic() + e2e.DEFAULT_TIMEOUT
    while True:
        tab = open_door_page(browser, address)
        terminal = tab.wait_for(lambda t: e2e.web_screen_at_disclaimer(t) or t["state"] == "closed",
                                "the disclaimer, or the page closed")
        if e2e.web_screen_at_disclaimer(terminal):
            assert shows_section(terminal["lines"], "DISCLAIMER"), tab.describe(terminal)
            return tab
        assert any(e2e.NODES_BUSY in line for line in terminal["lines"]), tab.describe(terminal)
        assert time.monotonic() < deadline, "the node is still busy %.0f s after its caller " \
            "left; log:\n%s" % (e2e.DEFAULT_TIMEOUT, bbs.log())
        print("a page came while the node was still taken: calling again")
        tab.close()


def test_two_browser_callers_at_once_and_a_third_told_the_nodes_are_busy():
    door = e2e.program(ARGS.build_dir, "slangor")
    with e2e.Bbs(ARGS.build_dir, door, args=["--web", "0", "--nodes", "2"]) as bbs, \
            e2e.Browser() as browser:
        address = e2e.web_page_address(bbs)
        first, second = open_door_page(browser, address), open_door_page(browser, address)
        for tab in (first, second):
            wait_for_disclaimer(tab)
            accept_disclaimer(tab)

        # Each plays a word of its own on a door of its own.
        play(first, "DOG")
        play(second, "CRIB")
        assert not shows_section(first.terminal()["lines"], "CRIB"), first.describe()
        assert not shows_section(second.terminal()["lines"], "DOG"), second.describe()

        third = open_door_page(browser, address)
        terminal = third.wait_for_state("closed")
        assert any(e2e.NODES_BUSY in line for line in terminal["lines"]), third.describe(terminal)
        assert not any(e2e.DISCLAIMER_QUESTION in line for line in terminal["lines"]), \
            third.describe(terminal)
        closes = third.closes()
        assert [c["code"] for c in closes] == [e2e.WEB_CLOSE_TRY_AGAIN_LATER], closes

        # The two callers go on as before.
        for tab in (first, second):
            tab.focus_terminal()
            tab.press("Enter")
            wait_for_menu(tab, "the menu after the page")
            assert tab.terminal()["state"] == "open"

        quit_door(first)
        bbs.wait_for_log("door exited with code 0")
        fourth = caller_let_in(browser, address, bbs)
        accept_disclaimer(fourth)
        for tab in (second, fourth):
            tab.focus_terminal()
            quit_door(tab)
        e2e.wait_until(lambda: bbs.log().count("door exited with code 0") == 3, END_LIMIT,
                       "three doors to end")
        log = bbs.log()
        assert "killed by signal" not in log, log
        assert bbs.stop() == 0, log


if __name__ == "__main__":
    missing = e2e.browser_missing()
    if missing:
        print("FAIL: %s" % missing)
        sys.exit(1)
    e2e.run_tests(globals(), ARGS)
