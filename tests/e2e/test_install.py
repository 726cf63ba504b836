"""The installed door: `cmake --install` into a scratch prefix, and the Debian
package that CPack builds installed into a scratch root.

In each tree every door plays a local visit started through its bin/
symlink: the Linux door from an unrelated folder, the OS/2 and DOS doors
from their own folder, where they look for the screen file. The manual page
renders without a warning, and the test BBS serves its web page from the
files installed for it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as e2e  # noqa: E402

ARGS = e2e.parse_args()
DOORS = {"slangor": "Linux", "slangor-os2": "os/2", "slangor-dos": "dos"}
STEP = 60.0


def run(command, **kwargs):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, "%s failed (%d):\n%s%s" % (
        " ".join(map(str, command)), result.returncode, result.stdout, result.stderr)
    return result


def check_layout(usr):
    """The programs and the screen file share lib/slangor; bin/ links there."""
    home = usr / "lib" / "slangor"
    assert (home / "sl-scr.1").read_bytes() == (ARGS.source_dir / "data" / "sl-scr.1").read_bytes()
    for door in DOORS:
        link = usr / "bin" / door
        assert link.is_symlink(), "%s is not a symlink" % link
        target = os.readlink(link)
        assert not os.path.isabs(target), "%s points to %s, not relatively" % (link, target)
        assert link.resolve() == (home / door).resolve(), "%s leads to %s" % (link, link.resolve())
        assert os.access(home / door, os.X_OK), "%s is not executable" % (home / door)
    assert os.access(usr / "bin" / "slangor-bbs", os.X_OK)
    assert (usr / "share" / "doc" / "slangor" / "door32.sys").is_file()


def check_manual(page):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True,
                            text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stderr == "", "man warns:\n%s" % result.stderr
    text = result.stdout
    for heading in ("NAME", "SYNOPSIS", "DROP FILES", "SYSOP KEYS", "EXIT STATUS", "SIGNALS"):
        assert "\n%s\n" % heading in text, "no %s in the rendered page" % heading
    for message in ("ERROR: Drop file not found.", "ERROR: Error reading drop file",
                    "ERROR: Unknown drop file type", "ERROR: Unable to open communications port"):
        assert message in text, "the page lacks %r" % message


def local_visit(usr, door):
    """Logs in locally, looks up a word and quits; checks the door's platform
    word, its exit code and the terminal it leaves."""
    # The OS/2 and DOS doors look for the "\" or ":" of a PC path to find their
    # folder, which a Linux path never has: they are started in it.
    cwd = Path(tempfile.gettempdir()) if door == "slangor" else usr / "lib" / "slangor"
    with e2e.LocalDoor(ARGS.build_dir, "-L", door=usr / "bin" / door, cwd=cwd) as local:
        rows = local.start_game("Installed Ida")
        assert rows[2].strip() == "%s version" % DOORS[door], "%s: %r" % (door, rows[2])
        local.pick("dog")
        local.wait_for_text(e2e.PAUSE_PROMPT, STEP)
        page = e2e.screen_sections(usr / "lib" / "slangor" / "sl-scr.1")["DOG"]
        screen = local.capture()
        for line in page[1:]:
            assert line.strip() in screen, "%s: no %r in the page" % (door, line)
        local.send_keys("Enter")
        local.wait_for_menu(STEP)
        local.pick("q")
        assert local.wait_for_program_exit(STEP) == 0, local.capture()
        e2e.assert_cooked(local.terminal_settings(), door)


WEB_FILES = ("index.html", "door.js", "xterm.js", "xterm.css")


def check_web_page(usr):
    """The web page's files are in share/slangor/web, and the installed test
    BBS finds and serves them from there."""
    folder = usr / "share" / "slangor" / "web"
    for name in WEB_FILES:
        assert (folder / name).read_bytes() == (ARGS.build_dir / "web" / name).read_bytes(), name
    assert "MIT" in (usr / "share" / "doc" / "slangor" / "xterm.js-LICENSE").read_text()
    # The programs of the installed bin/, the BBS among them.
    with e2e.Bbs(usr / "bin", usr / "bin" / "slangor", args=["--web", "0"]) as bbs:
        assert ("the web page's files from %s" % (usr / "bin" / ".." / "share" / "slangor" /
                                                  "web")) in bbs.log(), bbs.log()
        for path, name in (("/", "index.html"), ("/assets/xterm.js", "xterm.js")):
            status, _, body = e2e.http_get(bbs.web_port, path)
            assert status == 200 and body == (folder / name).read_bytes(), path


def check_tree(usr):
    check_layout(usr)
    check_manual(usr / "share" / "man" / "man1" / "slangor.1")
    check_web_page(usr)
    for door in DOORS:
        local_visit(usr, door)


def test_cmake_install_into_a_scratch_prefix():
    prefix = Path(tempfile.mkdtemp(prefix="slangor-e2e-prefix-"))
    try:
        run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix])
        check_tree(prefix)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def test_the_debian_package_into_a_scratch_root():
    work = Path(tempfile.mkdtemp(prefix="slangor-e2e-deb-"))
    try:
        run(["cpack", "-G", "DEB", "-B", work / "out", "--config",
             ARGS.build_dir / "CPackConfig.cmake"])
        packages = list((work / "out").glob("slangor_*.deb"))
        assert len(packages) == 1, packages
        package = packages[0]
        fields = run(["dpkg-deb", "--field", package, "Package", "Depends"]).stdout
        assert "Package: slangor" in fields, fields
        # Every library the package needs is one this machine has.
        depends = fields.split("Depends:", 1)[1]
        for dependency in depends.split(","):
            name = dependency.split("(")[0].strip()
            status = run(["dpkg-query", "-W", "-f=${Status}", name]).stdout
            assert status.endswith("installed"), "%s: %s" % (name, status)
        root = work / "root"
        (root / "var" / "lib" / "dpkg" / "info").mkdir(parents=True)
        (root / "var" / "lib" / "dpkg" / "updates").mkdir()
        (root / "var" / "lib" / "dpkg" / "status").touch()
        # The scratch root has no libraries of its own: the dependencies
        # checked above stand for them.
        # Every file, whatever paths this machine's dpkg leaves out of its own
        # installs (slim images drop manual pages and documents).
        run(["dpkg", "--root", root, "--log", "/dev/null", "--force-depends",
             "--force-script-chrootless", "--path-include=/*", "--install", package])
        listed = run(["dpkg", "--root", root, "--list", "slangor"]).stdout
        assert any(line.startswith("ii  slangor") for line in listed.splitlines()), listed
        check_tree(root / "usr")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
