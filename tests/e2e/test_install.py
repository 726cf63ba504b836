"""The installed door: `cmake --install` into a scratch prefix, and the Debian
package that CPack builds installed into a scratch root.

In each tree every door plays a local visit started through its bin/
symlink: the Linux door from an unrelated folder, the OS/2 and DOS doors
from their own folder, where they look for the screen file. The manual page
renders without a warning, the README and the pages it links are there
with every link holding, and the test BBS serves its web page from the
files installed for it.

Where the tree has a configuration directory (the package's /etc, or one
given to the install) the screen file is there and the program folder holds
a relative symlink to it: the sysop edits it, installs again, and the doors
show his text; removing the programs leaves it, purging removes it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_links  # noqa: E402
import e2e_util as e2e  # noqa: E402
import e2e_bbs  # noqa: E402
import e2e_console  # noqa: E402
import e2e_web  # noqa: E402

ARGS = e2e.parse_args()
DOORS = {"slangor": "Linux", "slangor-os2": "os/2", "slangor-dos": "dos"}
CONFFILE = "/etc/slangor/sl-scr.1"
STEP = 60.0


def run(command, **kwargs):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, "%s failed (%d):\n%s%s" % (
        " ".join(map(str, command)), result.returncode, result.stdout, result.stderr)
    return result


SHIPPED_SCREEN = (ARGS.source_dir / "data" / "sl-scr.1").read_bytes()
# A sysop's change to the DOG entry, which the local visits look up.
SHIPPED_TEXT = "Dog, I haven't seen you in a minute! Where you been?"
EDITED_TEXT = "Dog, this line is the sysop's own."


def check_layout(usr, config=None):
    """The programs and the screen file share lib/slangor; bin/ links there.
    With a configuration file, the screen file in lib/slangor is a relative
    symlink to it, which holds inside the tree wherever the tree is."""
    home = usr / "lib" / "slangor"
    beside = home / "sl-scr.1"
    if config is None:
        assert not beside.is_symlink() and beside.is_file(), "%s is not a file" % beside
    else:
        assert beside.is_symlink(), "%s is not a symlink" % beside
        target = os.readlink(beside)
        assert not os.path.isabs(target), "%s points to %s, not relatively" % (beside, target)
        assert Path(os.path.normpath(home / target)) == config, "%s -> %s" % (beside, target)
        assert config.is_file() and not config.is_symlink(), "%s is not a file" % config
    assert beside.read_bytes() == SHIPPED_SCREEN
    for door in DOORS:
        link = usr / "bin" / door
        assert link.is_symlink(), "%s is not a symlink" % link
        target = os.readlink(link)
        assert not os.path.isabs(target), "%s points to %s, not relatively" % (link, target)
        assert link.resolve() == (home / door).resolve(), "%s leads to %s" % (link, link.resolve())
        assert os.access(home / door, os.X_OK), "%s is not executable" % (home / door)
    assert os.access(usr / "bin" / "slangor-bbs", os.X_OK)
    assert (usr / "share" / "doc" / "slangor" / "door32.sys").is_file()
    # The guide's wrappers, executable, as in the source tree.
    for wrapper in (ARGS.source_dir / "examples" / "bbs").iterdir():
        installed = usr / "share" / "doc" / "slangor" / "examples" / "bbs" / wrapper.name
        assert installed.read_bytes() == wrapper.read_bytes(), installed
        assert os.access(installed, os.X_OK), "%s is not executable" % installed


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


def local_visit(usr, door, expect=()):
    """Logs in locally, looks up a word and quits; checks the door's platform
    word, the word's page as the installed screen file has it (and the texts
    in expect), its exit code and the terminal it leaves."""
    # The OS/2 and DOS doors look for the "\" or ":" of a PC path to find their
    # folder, which a Linux path never has: they are started in it.
    cwd = Path(tempfile.gettempdir()) if door == "slangor" else usr / "lib" / "slangor"
    with e2e_console.LocalDoor(ARGS.build_dir, "-L", door=usr / "bin" / door, cwd=cwd) as local:
        rows = local.start_game("Installed Ida")
        assert rows[2].strip() == "%s version" % DOORS[door], "%s: %r" % (door, rows[2])
        local.pick("dog")
        local.wait_for_text(e2e.PAUSE_PROMPT, STEP)
        page = e2e.screen_sections(usr / "lib" / "slangor" / "sl-scr.1")["DOG"]
        screen = local.capture()
        for line in page[1:] + list(expect):
            assert line.strip() in screen, "%s: no %r in the page" % (door, line)
        local.send_keys("Enter")
        local.wait_for_menu(STEP)
        local.pick("q")
        assert local.wait_for_program_exit(STEP) == 0, local.capture()
        e2e_console.assert_cooked(local.terminal_settings(), door)


WEB_FILES = ("index.html", "door.js", "xterm.js", "xterm.css")


def check_web_page(usr):
    """The web page's files are in share/slangor/web, and the installed test
    BBS finds and serves them from there."""
    folder = usr / "share" / "slangor" / "web"
    for name in WEB_FILES:
        assert (folder / name).read_bytes() == (ARGS.build_dir / "web" / name).read_bytes(), name
    assert "MIT" in (usr / "share" / "doc" / "slangor" / "xterm.js-LICENSE").read_text()
    # The programs of the installed bin/, the BBS among them.
    with e2e_bbs.Bbs(usr / "bin", usr / "bin" / "slangor", args=["--web", "0"]) as bbs:
        assert ("the web page's files from %s" % (usr / "bin" / ".." / "share" / "slangor" /
                                                  "web")) in bbs.log(), bbs.log()
        for path, name in (("/", "index.html"), ("/assets/xterm.js", "xterm.js")):
            status, _, body = e2e_web.http_get(bbs.web_port, path)
            assert status == 200 and body == (folder / name).read_bytes(), path


def check_documents(usr):
    """The README, CONTRIBUTING.md and the pages of doc/ with their
    pictures, as in the source tree, so that every link of theirs holds in
    the installed copy as well."""
    folder = usr / "share" / "doc" / "slangor"
    source = ARGS.source_dir
    shipped = [source / "README.md", source / "CONTRIBUTING.md"]
    shipped += sorted((source / "doc").glob("*.md")) + sorted((source / "doc").glob("*.png"))
    for page in shipped:
        installed = folder / page.relative_to(source)
        assert installed.is_file(), "%s is not installed" % installed
        assert installed.read_bytes() == page.read_bytes(), "%s differs from the source" % installed
    problems = doc_links.broken_links_of_tree(folder)
    assert not problems, "broken links in the installed pages:\n" + "\n".join(problems)


def check_tree(usr, config=None):
    check_layout(usr, config)
    check_manual(usr / "share" / "man" / "man1" / "slangor.1")
    check_documents(usr)
    check_web_page(usr)
    for door in DOORS:
        local_visit(usr, door)


def edit_screen_file(path):
    """The sysop's edit: one line of the DOG entry, in place."""
    text = path.read_bytes()
    assert SHIPPED_TEXT.encode() in text, "%s lacks %r" % (path, SHIPPED_TEXT)
    path.write_bytes(text.replace(SHIPPED_TEXT.encode(), EDITED_TEXT.encode()))


def check_edit_kept(usr, config):
    """The edited file is still the sysop's, and every door shows his line."""
    text = config.read_bytes()
    assert EDITED_TEXT.encode() in text and SHIPPED_TEXT.encode() not in text, \
        "%s lost the sysop's edit" % config
    leftovers = [p.name for p in config.parent.iterdir() if p != config]
    assert not leftovers, "beside %s: %s" % (config, leftovers)
    for door in DOORS:
        local_visit(usr, door, expect=[EDITED_TEXT])


def uninstall_by_manifest():
    """The README's uninstall: every file of build/install_manifest.txt goes."""
    manifest = ARGS.build_dir / "install_manifest.txt"
    run(["sh", "-c", 'xargs rm < "$1"', "sh", manifest])


def files_under(folder):
    return sorted(p for p in folder.rglob("*") if p.is_symlink() or not p.is_dir())


def test_cmake_install_into_a_scratch_prefix():
    prefix = Path(tempfile.mkdtemp(prefix="slangor-e2e-prefix-"))
    try:
        run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix])
        check_tree(prefix)
        uninstall_by_manifest()
        assert files_under(prefix) == [], files_under(prefix)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


# A configuration directory given to the install script for one install:
# absolute and outside the prefix, relative to the prefix, and none (empty)
# for the prefix /usr, which means /etc (installed under a DESTDIR, as a
# packager stages a tree). Paths are in the work folder.
SYSCONFDIR_CASES = [
    # (SLANGOR_SYSCONFDIR, prefix, under a DESTDIR, the configuration file)
    ("{work}/conf", "{work}/usr", False, "conf/slangor/sl-scr.1"),
    ("etc", "{work}/usr", False, "usr/etc/slangor/sl-scr.1"),
    ("", "/usr", True, "etc/slangor/sl-scr.1"),
]


def test_cmake_install_with_a_configuration_directory():
    """The screen file goes to the configuration directory and the program
    folder links to it; a second install keeps the sysop's edit, one without
    the directory puts the shipped file back beside the program, and the
    uninstall from the manifest leaves the sysop's file alone."""
    for sysconfdir, prefix, staged, config in SYSCONFDIR_CASES:
        work = Path(tempfile.mkdtemp(prefix="slangor-e2e-conf-"))
        try:
            prefix = Path(prefix.format(work=work))
            config = work / config
            usr = work / prefix.relative_to("/") if staged else prefix
            command = ["cmake", "-DCMAKE_INSTALL_PREFIX=%s" % prefix,
                       "-DSLANGOR_SYSCONFDIR=%s" % sysconfdir.format(work=work),
                       "-P", ARGS.build_dir / "cmake_install.cmake"]
            env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
            if staged:
                env["DESTDIR"] = str(work)
            run(command, env=env)
            check_layout(usr, config)
            edit_screen_file(config)
            again = run(command, env=env).stdout
            assert "Keeping: %s" % config in again, again
            check_edit_kept(usr, config)
            if not staged:
                # Installed again without one: the shipped file is back
                # beside the program, and the sysop's stays as he left it.
                run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix], env=env)
                check_layout(usr)
                assert EDITED_TEXT.encode() in config.read_bytes(), "%s changed" % config
                # (A DESTDIR install's manifest names the files without it.)
                uninstall_by_manifest()
                assert files_under(work) == [config], files_under(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)


def dpkg(root, *args):
    """dpkg on the scratch root, with no terminal to ask on."""
    return run(["dpkg", "--root", root, "--log", "/dev/null", "--force-depends",
                "--force-script-chrootless", *args], stdin=subprocess.DEVNULL)


def package_status(root):
    result = subprocess.run(["dpkg-query", "--root", str(root), "-W", "-f=${Status} ${Version}",
                             "slangor"], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


def with_version(package, version, folder):
    """The same package with another version number: an upgrade whose
    screen file is the one the sysop's copy came from."""
    tree = folder / "tree"
    run(["dpkg-deb", "--raw-extract", package, tree])
    control = tree / "DEBIAN" / "control"
    lines = control.read_text().splitlines()
    control.write_text("".join(("Version: %s" % version if line.startswith("Version:") else line)
                               + "\n" for line in lines))
    upgrade = folder / ("slangor_%s.deb" % version)
    run(["dpkg-deb", "--root-owner-group", "--build", tree, upgrade])
    return upgrade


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
        # The screen file is the package's one configuration file.
        conffiles = run(["dpkg-deb", "--info", package, "conffiles"]).stdout
        assert conffiles.split() == [CONFFILE], conffiles
        root = work / "root"
        (root / "var" / "lib" / "dpkg" / "info").mkdir(parents=True)
        (root / "var" / "lib" / "dpkg" / "updates").mkdir()
        (root / "var" / "lib" / "dpkg" / "status").touch()
        # The scratch root has no libraries of its own: the dependencies
        # checked above stand for them.
        # Every file, whatever paths this machine's dpkg leaves out of its own
        # installs (slim images drop manual pages and documents).
        dpkg(root, "--path-include=/*", "--install", package)
        listed = run(["dpkg", "--root", root, "--list", "slangor"]).stdout
        assert any(line.startswith("ii  slangor") for line in listed.splitlines()), listed
        config = root / CONFFILE.lstrip("/")
        check_tree(root / "usr", config)

        # The sysop edits the screen file, and an upgrade that brings the
        # same one keeps his copy without asking.
        edit_screen_file(config)
        upgrade = dpkg(root, "--path-include=/*", "--install", with_version(package, "2.0.1", work))
        assert "Configuration file" not in upgrade.stdout + upgrade.stderr, upgrade.stderr
        assert package_status(root) == "install ok installed 2.0.1", package_status(root)
        check_edit_kept(root / "usr", config)

        # Removing takes the programs and leaves the configuration file;
        # purging takes that too.
        dpkg(root, "--remove", "slangor")
        assert package_status(root).startswith("deinstall ok config-files"), package_status(root)
        left = files_under(root / "usr")
        assert left == [], left
        assert EDITED_TEXT.encode() in config.read_bytes(), "%s changed" % config
        dpkg(root, "--purge", "slangor")
        assert package_status(root) is None, package_status(root)
        assert not config.parent.exists(), files_under(config.parent)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
