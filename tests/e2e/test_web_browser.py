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

The page fits its window, a desktop's from 640 x 480 to 1920 x 1080 and a
phone's (touch, the mobile viewport) upright and sideways, at the size it
opens at and after every resize or turn: all 80 x 25 cells and the menu's
rightmost text shown inside the window, the terminal filling its width or
height, the line on how to leave in sight, and nothing to scroll. Its
files, the icon with them, all load. A tap anywhere on the page gives the
terminal the keyboard; once a call has ended a button calls again, by
keyboard or by tap, on a clean screen.
"""

import json
import os
import re
import sys
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_console  # noqa: E402
import e2e_web  # noqa: E402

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
    terminal = tab.wait_for(e2e_web.web_screen_at_disclaimer, "the disclaimer's question")
    assert shows_section(terminal["lines"], "DISCLAIMER"), tab.describe(terminal)
    return terminal


def wait_for_menu(tab, what="the menu with an empty prompt"):
    return tab.wait_for(e2e_web.web_screen_at_menu, what)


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
    assert [c["code"] for c in closes] == [e2e_web.WEB_CLOSE_NORMAL], closes
    return terminal


def open_door_page(browser, address):
    """A new tab at the door's page, once its socket has opened (or been
    closed already); checks the page is what a caller is given: an 80 x 25
    terminal, and nothing fetched from anywhere but the BBS."""
    return check_door_page(browser.open(address), address)


def check_door_page(tab, address):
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


def open_window(browser, address, width, height, touch=False):
    """A new tab at the door's page in a window of width x height; with
    touch, a phone's (see driver.js). Checked as open_door_page checks."""
    number = browser.request("open", timeout=90, url=address, width=width, height=height,
                             touch=touch)
    return check_door_page(e2e_web.Tab(browser, number), address)


def resize(tab, width, height):
    tab.browser.request("resize", tab=tab.number, width=width, height=height)


def tap(tab, selector=None, point=None):
    """A tap of the touch screen on the element's centre, or at point (x, y)."""
    if selector:
        tab.browser.request("tap", tab=tab.number, selector=selector)
    else:
        tab.browser.request("tap", tab=tab.number, x=point[0], y=point[1])


def responses(tab):
    """Every answer the page got: [{"url", "status"}]."""
    return tab.browser.request("responses", tab=tab.number)


def call_again_by_keyboard(tab):
    """Enter on the page's call-again button, which has the keyboard once a
    call has ended (the terminal would keep Tab for itself)."""
    assert tab.eval("document.activeElement.tagName") == "BUTTON", \
        "the keyboard is on %r" % tab.eval("document.activeElement.outerHTML")
    tab.press("Enter")


def call_again_by_tap(tab):
    tap(tab, "button:not([hidden])")


def check_the_page_loaded_whole(tab, icon=True):
    """Every file the page asked for was answered 200, none failed, and
    nothing went wrong in its console; with icon, the page's icon is among
    them (a browser asks for an icon once, for its first tab of a site)."""
    href = tab.eval("(document.querySelector('link[rel~=icon]') || {}).href || null")
    assert href and href.startswith(tab.requests()[0]), "the page's icon: %r" % href
    if icon:
        e2e.wait_until(lambda: any(r["url"] == href for r in responses(tab)), e2e.DEFAULT_TIMEOUT,
                       "the browser to fetch the page's icon %s" % href)
    failed = [r for r in responses(tab) if r["status"] != 200]
    assert not failed, "answers other than 200: %r" % failed
    errors = [line for line in tab.console()
              if line.startswith(("error:", "requestfailed:", "pageerror:"))]
    assert not errors, "the page's console: %r" % errors


# Measured in the page: the window, the page's own size (larger than the
# window when it scrolls), the terminal's screen, whether the centre of each
# corner cell shows the terminal (not something over it, nor nothing, as
# past the window's edge or clipped off), where the word's letters are laid
# out (xterm.js's DOM rows) and whether its last letter is shown, and the
# line on how to leave.
GEOMETRY = """((word) => {
  const term = window.slangor.term;
  const screen = term.element.querySelector('.xterm-screen');
  const box = screen.getBoundingClientRect();
  const cell = {width: box.width / term.cols, height: box.height / term.rows};
  const shows = (x, y) => {
    const at = document.elementFromPoint(x, y);
    return Boolean(at && term.element.contains(at));
  };
  const centre = (col, row) => [box.left + (col - 0.5) * cell.width,
                                box.top + (row - 0.5) * cell.height];
  const corners = [[1, 1], [term.cols, 1], [1, term.rows], [term.cols, term.rows]].map(
    ([col, row]) => shows(...centre(col, row)));
  const buffer = term.buffer.active;
  let row = -1, column = -1;
  for (let y = 0; y < term.rows && row < 0; y++) {
    column = buffer.getLine(buffer.viewportY + y).translateToString(true).lastIndexOf(word);
    if (column >= 0) row = y;
  }
  let text = null;
  const line = row >= 0 ? screen.querySelector('.xterm-rows').children[row] : null;
  if (line) {
    const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    let seen = '';
    for (let node = walk.nextNode(); node && !text; node = walk.nextNode()) {
      const at = (seen + node.textContent.replace(/\u00a0/g, ' ')).lastIndexOf(word) - seen.length;
      if (at >= 0 && at + word.length <= node.textContent.length) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        const r = range.getBoundingClientRect();
        text = {left: r.left, top: r.top, right: r.right, bottom: r.bottom,
                shown: shows(r.right - cell.width / 2, (r.top + r.bottom) / 2)};
      }
      seen += node.textContent;
    }
  }
  const how = document.getElementById('how').getBoundingClientRect();
  return {window: [innerWidth, innerHeight],
          page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
          screen: [box.left, box.top, box.right, box.bottom], cell, corners, row, column, text,
          how: [how.left, how.top, how.right, how.bottom], font: term.options.fontSize};
})(%s)"""
CORNERS = ("top left", "top right (column 80)", "bottom left (row 25)", "bottom right")
# The share of the window's width or height the terminal takes at least (the
# rest: the page's lines and margins). 16 px, the font of a page that does
# not scale, takes 44 % of a 1920 x 1080 window's height.
FILLS = 0.8


def rightmost_word(screen):
    """The last word of the screen's longest row: the text nearest the
    right edge."""
    return max(screen, key=len).split()[-1]


def inside(box, width, height):
    left, top, right, bottom = box
    return left >= 0 and top >= 0 and right <= width and bottom <= height


def fit_problems(g, word):
    """What is wrong with the page's fit, as GEOMETRY measured it."""
    width, height = g["window"]
    left, top, right, bottom = g["screen"]
    problems = []
    if not inside(g["screen"], width, height):
        problems.append("the terminal's screen %r is not inside the window" % (g["screen"],))
    if g["page"][0] > width or g["page"][1] > height:
        problems.append("the page is %d x %d: it scrolls" % tuple(g["page"]))
    hidden = [name for name, shown in zip(CORNERS, g["corners"]) if not shown]
    if hidden:
        problems.append("the cells at the %s are not shown" % ", ".join(hidden))
    text, cell = g["text"], g["cell"]
    if not text:
        problems.append("%r is not in the terminal's rows" % word)
    else:
        # Its letters where its cells are, no further off than half a cell.
        first = left + g["column"] * cell["width"]
        last = first + len(word) * cell["width"]
        if abs(text["left"] - first) > cell["width"] / 2 or \
                abs(text["right"] - last) > cell["width"] / 2:
            problems.append("%r is drawn from x %.1f to %.1f, its cells are from %.1f to %.1f"
                            % (word, text["left"], text["right"], first, last))
        if not (text["shown"] and inside([text[k] for k in ("left", "top", "right", "bottom")],
                                         width, height)):
            problems.append("%r at %r is not shown in the window" % (word, text))
    fills = max((right - left) / width, (bottom - top) / height)
    if fills < FILLS:
        problems.append("the terminal takes %.0f %% of the window's width or height at most"
                        % (100 * fills))
    if not inside(g["how"], width, height):
        problems.append("the line on how to leave, %r, is not inside the window" % (g["how"],))
    return problems


def wait_for_fit(tab, what):
    """Waits until the page fits its window (after a resize the page takes
    its moment); returns the geometry."""
    word = rightmost_word(tab.terminal()["screen"])
    last = {}

    def fits():
        last["geometry"] = tab.eval(GEOMETRY % json.dumps(word))
        last["problems"] = fit_problems(last["geometry"], word)
        return last["geometry"] if not last["problems"] else None
    try:
        geometry = e2e.wait_until(fits, e2e.DEFAULT_TIMEOUT, what, interval=0.2)
    except AssertionError:
        raise AssertionError("%s: the page does not fit: %s\n%r" % (
            what, "; ".join(last["problems"]), last["geometry"])) from None
    left, top, right, bottom = geometry["screen"]
    print("%s: the font %g px, the screen %.0f x %.0f" % (what, geometry["font"], right - left,
                                                        bottom - top))
    return geometry


def menu_agrees(sysop, tab, what):
    """Waits until the browser's terminal shows the menu as the sysop's
    console does, cell for cell over rows 1-24 with the same PC colours, the
    cursor in the same place and the browser's row 25 blank."""
    last = {}

    def same():
        terminal = tab.terminal(cells=True)
        console = sysop.cells(keep_blanks=True)
        last.update(terminal=terminal, console=console, found=None)
        if not e2e_web.web_screen_at_menu(terminal):
            return None
        last["found"] = e2e_console.cell_differences(terminal["cells"], console, WINDOW_ROWS, COLS)
        return terminal if not last["found"] else None
    try:
        terminal = e2e.wait_until(same, e2e.DEFAULT_TIMEOUT, what, interval=0.2)
    except AssertionError as failure:
        if last.get("found"):
            raise AssertionError(e2e_console.cell_report(
                what, last["found"], last["terminal"]["cells"], last["console"],
                WINDOW_ROWS)) from None
        raise AssertionError("%s\n%s" % (failure, tab.describe(last.get("terminal")))) from None
    cursor = terminal["cursor"]
    assert (cursor[0] + 1, cursor[1] + 1) == sysop.cursor(), \
        "%s: the browser's cursor %r, the console's %r" % (what, cursor, sysop.cursor())
    assert terminal["screen"][WINDOW_ROWS] == "", \
        "%s: the browser's row 25: %r" % (what, terminal["screen"][WINDOW_ROWS])
    # The menu is drawn in colour: agreeing on it says something.
    colours = {e2e_console.emulator_cell(cell)[1:3] for row in terminal["cells"][:WINDOW_ROWS]
               for cell in row if cell["char"] != " "}
    assert len(colours) >= 3, "%s: the menu's colours: %r" % (what, colours)


def play_a_whole_call(bbs_args):
    """A browser's call through the BBS started with bbs_args, from the
    disclaimer to the farewell, its screen checked against the sysop's at
    the menu; the BBS's log."""
    with e2e_bbs.SysopBbs(ARGS.build_dir, args=bbs_args) as sysop, \
            e2e_web.Browser() as browser:
        tab = open_door_page(browser, e2e_web.web_page_address(sysop))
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
        log = sysop.log()
        assert "caller 1: door exited with code 0" in log, log
        return log


def test_a_browser_caller_plays_and_sees_the_sysops_screen():
    play_a_whole_call(["--web", "0"])


def test_a_browser_caller_plays_a_door_that_speaks_websocket_itself():
    # With --web-direct the browser's own connection is the door's: the
    # page's WebSocket talks to the door's framing, and then to the BBS's
    # farewell and close, with no relay between them.
    log = play_a_whole_call(["--web", "0", "--web-direct"])
    assert "(web)" in log, log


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


def close_the_tab_and_check(step, direct=False):
    name = step.__name__.replace("_", " ") + (" (direct)" if direct else "")
    args = ["--web", "0"] + (["--web-direct"] if direct else [])
    with e2e_bbs.SysopBbs(ARGS.build_dir, args=args) as sysop, \
            e2e_web.Browser() as browser:
        tab = open_door_page(browser, e2e_web.web_page_address(sysop))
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
    for step, direct in ((at_the_more_prompt, False), (with_pages_still_streaming, False),
                         (with_pages_still_streaming, True)):
        try:
            close_the_tab_and_check(step, direct)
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
        terminal = tab.wait_for(
            lambda t: e2e_web.web_screen_at_disclaimer(t) or t["state"] == "closed",
            "the disclaimer, or the page closed")
        if e2e_web.web_screen_at_disclaimer(terminal):
            assert shows_section(terminal["lines"], "DISCLAIMER"), tab.describe(terminal)
            return tab
        assert any(e2e_web.NODES_BUSY in line for line in terminal["lines"]), tab.describe(terminal)
        assert time.monotonic() < deadline, "the node is still busy %.0f s after its caller " \
            "left; log:\n%s" % (e2e.DEFAULT_TIMEOUT, bbs.log())
        print("a page came while the node was still taken: calling again")
        tab.close()


def told_and_ended(terminal):
    """The busy answer on the screen, and the page's own line for the end
    of the call after it."""
    lines = terminal["lines"] or []
    busy = [i for i, line in enumerate(lines) if e2e_web.NODES_BUSY in line]
    return bool(busy) and any(DISCONNECTED in line for line in lines[busy[-1]:])


def test_two_browser_callers_at_once_and_a_third_told_the_nodes_are_busy():
    door = e2e.program(ARGS.build_dir, "slangor")
    with e2e_bbs.Bbs(ARGS.build_dir, door, args=["--web", "0", "--nodes", "2"]) as bbs, \
            e2e_web.Browser() as browser:
        address = e2e_web.web_page_address(bbs)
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
        # The terminal draws what came a moment after the socket's close may
        # have been noted: the screen is waited for, not only the state.
        terminal = third.wait_for(lambda t: t["state"] == "closed" and told_and_ended(t),
                                  "the third caller told and disconnected")
        assert any(e2e_web.NODES_BUSY in line for line in terminal["lines"]), \
            third.describe(terminal)
        assert not any(e2e.DISCLAIMER_QUESTION in line for line in terminal["lines"]), \
            third.describe(terminal)
        closes = third.closes()
        assert [c["code"] for c in closes] == [e2e_web.WEB_CLOSE_TRY_AGAIN_LATER], closes
        # Calling again with every node still taken: told so again, on a
        # screen cleared of the first answer.
        call_again_by_keyboard(third)
        e2e.wait_until(lambda: len(third.closes()) == 2, e2e.DEFAULT_TIMEOUT,
                       "the second call's socket to close")
        terminal = third.wait_for(lambda t: t["state"] == "closed" and told_and_ended(t),
                                  "the third caller told and disconnected again")
        told = [line for line in terminal["lines"]
                if e2e_web.NODES_BUSY in line or DISCONNECTED in line]
        assert len(told) == 2, third.describe(terminal)
        closes = third.closes()
        assert [c["code"] for c in closes] == [e2e_web.WEB_CLOSE_TRY_AGAIN_LATER] * 2, closes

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


# Windows the page is seen in: what, the sizes in turn (the one the tab opens
# at, then each the window is resized to or the phone turned to in the
# middle of the call), and whether it is a phone's.
WINDOWS = [
    ("a window of 640 x 480", [(640, 480)], False),
    ("a window of 1024 x 768, made 640 x 480, then 1920 x 1080",
     [(1024, 768), (640, 480), (1920, 1080)], False),
    ("a window of 1920 x 1080, made 1024 x 768", [(1920, 1080), (1024, 768)], False),
    ("a phone held sideways", [(844, 390)], True),
    ("a phone held upright, turned sideways, and back", [(390, 844), (844, 390), (390, 844)],
     True),
]


def test_the_page_fits_every_window():
    door = e2e.program(ARGS.build_dir, "slangor")
    with e2e_bbs.Bbs(ARGS.build_dir, door,
                     args=["--web", "0", "--nodes", str(len(WINDOWS))]) as bbs, \
            e2e_web.Browser() as browser:
        address = e2e_web.web_page_address(bbs)
        for number, (what, sizes, touch) in enumerate(WINDOWS):
            tab = open_window(browser, address, *sizes[0], touch=touch)
            wait_for_disclaimer(tab)
            accept_disclaimer(tab)
            for at, (width, height) in enumerate(sizes):
                if at:
                    resize(tab, width, height)
                wait_for_fit(tab, "%s: at %d x %d" % (what, width, height))
            check_the_page_loaded_whole(tab, icon=number == 0)
            tab.close()


# Where a caller taps the page, each a tap that gives the terminal the
# keyboard: an element, or a point of the page measured by GEOMETRY.
TAPS = [
    ("the terminal", ".xterm-screen"),
    ("the line on how to leave", "#how"),
    ("the page beside the terminal",
     lambda g: (g["screen"][0] / 2, (g["screen"][1] + g["screen"][3]) / 2)),
]


def test_a_tap_on_the_page_gives_the_terminal_the_keyboard():
    door = e2e.program(ARGS.build_dir, "slangor")
    with e2e_bbs.Bbs(ARGS.build_dir, door, args=["--web", "0"]) as bbs, \
            e2e_web.Browser() as browser:
        tab = open_window(browser, e2e_web.web_page_address(bbs), 844, 390, touch=True)
        wait_for_disclaimer(tab)
        geometry = wait_for_fit(tab, "a phone held sideways")
        assert geometry["screen"][0] > 20, "no page beside the terminal: %r" % geometry
        focused = "document.activeElement === window.slangor.term.textarea"
        for where, target in TAPS:
            tab.eval("document.activeElement.blur()")
            assert not tab.eval(focused), "the terminal keeps the keyboard after a blur"
            if callable(target):
                tap(tab, point=target(geometry))
            else:
                tap(tab, target)
            e2e.wait_until(lambda: tab.eval(focused), e2e.DEFAULT_TIMEOUT,
                           "a tap on %s to give the terminal the keyboard" % where)
        # The keys now typed are the door's.
        tab.type("y")
        wait_for_menu(tab)


# How a caller calls again: what, the window, the way.
CALLING_AGAIN = [
    ("by keyboard", (1024, 768, False), call_again_by_keyboard),
    ("by a tap on a phone", (844, 390, True), call_again_by_tap),
]


def test_a_caller_calls_again_after_the_call_ends():
    door = e2e.program(ARGS.build_dir, "slangor")
    # A node for the new call while the one just left is still being freed.
    with e2e_bbs.Bbs(ARGS.build_dir, door, args=["--web", "0", "--nodes", "2"]) as bbs, \
            e2e_web.Browser() as browser:
        address = e2e_web.web_page_address(bbs)
        for what, (width, height, touch), call_again in CALLING_AGAIN:
            tab = open_window(browser, address, width, height, touch=touch)
            wait_for_disclaimer(tab)
            accept_disclaimer(tab)
            quit_door(tab)
            shown = tab.eval("""(() => ({
                text: document.body.innerText,
                buttons: Array.from(document.querySelectorAll('button'))
                    .filter((b) => b.offsetParent !== null).map((b) => b.textContent)}))()""")
            assert "Disconnected." in shown["text"], "%s: the page says %r" % (what, shown["text"])
            assert len(shown["buttons"]) == 1, "%s: the buttons shown: %r" % (what, shown)
            wait_for_fit(tab, "%s: the call ended" % what)

            call_again(tab)
            terminal = wait_for_disclaimer(tab)
            # A clean screen: nothing of the call before.
            old = [line for line in terminal["lines"]
                   if e2e.FAREWELL in line or DISCONNECTED in line]
            assert not old, "%s: the new call's screen: %r" % (what, old)
            sockets = tab.sockets()
            assert len(sockets["opened"]) == 2 and sockets["opened"][0] == sockets["opened"][1], \
                "%s: the page's sockets: %r" % (what, sockets)
            assert [c["code"] for c in sockets["closes"]] == [e2e_web.WEB_CLOSE_NORMAL], sockets
            tab.wait_for_state("open")
            # The new call takes the keys.
            accept_disclaimer(tab)
            tab.close()
        e2e.wait_until(lambda: bbs.log().count("door exited with code 0") == 4, END_LIMIT,
                       "the four calls to end")


if __name__ == "__main__":
    missing = e2e_web.browser_missing()
    if missing:
        print("FAIL: %s" % missing)
        sys.exit(1)
    e2e.run_tests(globals(), ARGS)
