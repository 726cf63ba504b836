#!/usr/bin/env python3
"""Makes doc/screen.png, the picture of the sysop's screen in the README,
from a real run: the test BBS in tmux with a caller at the menu, its pane
captured with colours (capture-pane -e) and drawn with ImageMagick.

    python3 scripts/screen-picture.py [--build-dir build] [--out doc/screen.png]

Needs ImageMagick's /usr/bin/convert and the DejaVu fonts (Debian: imagemagick,
fonts-dejavu-core); the tests do not.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(HERE / "tests" / "e2e"))
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_callers  # noqa: E402

# The PC's sixteen text colours, as a VGA card shows them.
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500",
           "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff",
           "#ffff55", "#ffffff"]
CELL_W, CELL_H, POINTS = 10, 20, 16
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


# Terminal colour numbers run red, green, yellow, blue; the PC's blue, green,
# cyan, red.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def colour(value, default):
    if value is None:
        return PALETTE[default]
    if isinstance(value, tuple):
        return "#%02x%02x%02x" % value
    return PALETTE[ANSI_TO_PC[value & 7] + (value & 8)] if value < 16 else PALETTE[default]


def drawing(rows):
    """ImageMagick drawing commands: each run of one colour pair as a
    background box and its text."""
    commands = []
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            cell = row[x]
            fg, bg = colour(cell.pc_fg(), 7), colour(cell.bg, 0)
            if "reverse" in cell.attrs:
                fg, bg = bg, fg
            end = x
            while end < len(row) and (colour(row[end].pc_fg(), 7), colour(row[end].bg, 0),
                                      "reverse" in row[end].attrs) == (
                                          colour(cell.pc_fg(), 7), colour(cell.bg, 0),
                                          "reverse" in cell.attrs):
                end += 1
            text = "".join(c.char for c in row[x:end])
            commands.append("fill '%s' rectangle %d,%d %d,%d" % (
                bg, x * CELL_W, y * CELL_H, end * CELL_W - 1, (y + 1) * CELL_H - 1))
            if text.strip():
                escaped = text.replace("\\", "\\\\").replace("'", "\\'")
                commands.append("fill '%s' text %d,%d '%s'" % (
                    fg, x * CELL_W, y * CELL_H + POINTS, escaped))
            x = end
    return "\n".join(commands)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, default=HERE / "build")
    parser.add_argument("--out", type=Path, default=HERE / "doc" / "screen.png")
    args = parser.parse_args()
    with e2e_bbs.SysopBbs(args.build_dir.resolve()) as sysop, \
            e2e_callers.Caller(sysop.port) as caller:
        e2e_callers.caller_to_menu(caller)
        caller.send(b"dog")
        sysop.wait_for_screen(lambda rows: rows[19] == e2e.MENU_PROMPT + " DOG",
                              what="the word typed at the menu")
        rows = sysop.cells()
        with tempfile.NamedTemporaryFile("w", suffix=".mvg", delete=False) as mvg:
            mvg.write("viewbox 0 0 %d %d\nfont '%s'\nfont-size %d\n%s\n"
                      % (80 * CELL_W, 25 * CELL_H, FONT, POINTS, drawing(rows)))
        subprocess.run(["/usr/bin/convert", "mvg:" + mvg.name, str(args.out)], check=True)
        Path(mvg.name).unlink()
        caller.send(b"\b\b\bq\r")  # the word rubbed out, and quit
        caller.recv_until_closed()
    print("wrote %s" % args.out)


if __name__ == "__main__":
    main()
