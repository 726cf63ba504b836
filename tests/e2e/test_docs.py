"""The documentation as a reader finds it: every relative link of README.md,
CONTRIBUTING.md and doc/*.md leads to a file that exists, and a #fragment
to a heading of that page (by the anchor GitHub gives it); the README opens
with the quick start and reaches every page of doc/; its section "The two
commands" names the two commands. The link checker itself is tried on small
pages with each kind of broken link.
"""

import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_links  # noqa: E402
import e2e_util as e2e  # noqa: E402

ARGS = e2e.parse_args()
README = ARGS.source_dir / "README.md"
# The quick start's headings, which the README's first screen holds.
QUICK_START = ["# SLANGOR", "## Building the door", "## Installing", "## Hooking it up to a BBS",
               "## Trying it", "## Contents"]
FIRST_SCREEN = 60
TWO_COMMANDS = ["bash scripts/run-local.sh", "bash scripts/test.sh"]


def test_every_link_of_the_pages_resolves():
    pages = doc_links.pages(ARGS.source_dir)
    for needed in ("README.md", "CONTRIBUTING.md", "doc/sysops.md", "doc/behaviour.md"):
        assert ARGS.source_dir / needed in pages, "%s is not checked" % needed
    problems = doc_links.broken_links_of_tree(ARGS.source_dir)
    assert not problems, "broken links:\n" + "\n".join(problems)


def test_the_readme_opens_with_the_quick_start():
    lines = README.read_text(encoding="utf-8").split("\n")
    first = lines[:FIRST_SCREEN]
    for heading in QUICK_START:
        assert heading in first, "%r is not in the README's first %d lines" % (heading,
                                                                               FIRST_SCREEN)
    # In the order a sysop reads them.
    at = [first.index(heading) for heading in QUICK_START]
    assert at == sorted(at), "the quick start's headings are out of order: %r" % QUICK_START


def test_the_two_commands_stay_in_the_readme():
    text = README.read_text(encoding="utf-8")
    match = re.search(r"^## The two commands\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert match, "the README has no section \"The two commands\""
    commands = [line.strip() for line in match.group(1).split("\n") if line.startswith("    ")]
    assert commands == TWO_COMMANDS, commands
    ci = (ARGS.source_dir / ".ci" / "run").read_text()
    assert "bash scripts/test.sh" in ci, ".ci/run does not run the test command"


def test_the_readme_reaches_every_page():
    targets = {target.partition("#")[0] for _, target in
               doc_links.links(README.read_text(encoding="utf-8"))}
    for page in sorted((ARGS.source_dir / "doc").glob("*.md")):
        assert "doc/" + page.name in targets, "the README links no doc/%s" % page.name


# (heading, the anchor GitHub gives it)
ANCHORS = [
    ("Troubleshooting: the caller saw nothing", "troubleshooting-the-caller-saw-nothing"),
    ("The sysop's console and keys", "the-sysops-console-and-keys"),
    ("`tests/e2e/e2e_util.py` and its helpers", "testse2ee2e_utilpy-and-its-helpers"),
    ("A [linked](other.md) *word*", "a-linked-word"),
    ("Exit codes -- and messages", "exit-codes----and-messages"),
    ("Ünïcode Straße 2", "ünïcode-straße-2"),
    ("  Spaces around  ", "spaces-around"),
]


def test_anchors_as_github_gives_them():
    for heading, expected in ANCHORS:
        assert doc_links.anchor(heading) == expected, (heading, doc_links.anchor(heading))


# (what, the page, the other files of its tree, what the checker must say or
# None): the page is doc/page.md of a scratch tree holding doc/other.md.
OTHER = "# Other\n\n## Its part\n\n## Its part\n"
CASES = [
    ("a good link, an anchor, a repeated heading's anchor, a picture",
     "[a](other.md) [b](other.md#its-part) [c](other.md#its-part-1) ![d](pic.png) "
     "[e](../README.md) [f](#own) [g](https://example.org/x.md)\n\n# Own\n",
     {"doc/pic.png": "", "README.md": "# R\n"}, None),
    ("a missing file", "See [it](gone.md).\n", {}, "gone.md: no such file"),
    ("a missing anchor", "See [it](other.md#no-such-part).\n", {},
     "other.md has no heading with the anchor #no-such-part"),
    ("a third repeat that is not there", "[it](other.md#its-part-2)\n", {},
     "no heading with the anchor #its-part-2"),
    ("a missing anchor of the page itself", "[it](#nowhere)\n\n# Here\n", {},
     "page.md has no heading with the anchor #nowhere"),
    ("link text over two lines", "See [the\nother page](missing.md).\n", {},
     "page.md:2: missing.md: no such file"),
    ("a link that leaves the tree", "[it](../../elsewhere.md)\n", {}, "leads out of"),
    ("an anchor on a picture", "[it](pic.png#x)\n", {"doc/pic.png": ""}, "no Markdown page"),
    ("links in code are no links",
     "`[a](gone.md)`\n\n    [b](gone.md)\n\n```\n[c](gone.md)\n```\n", {}, None),
    ("a reference definition", "[it][r]\n\n[r]: gone.md\n", {}, "gone.md: no such file"),
    ("a heading inside a code block is no heading", "[it](#fake)\n\n```\n# Fake\n```\n", {},
     "no heading with the anchor #fake"),
]


def test_the_checker_finds_each_kind_of_broken_link():
    for what, page, others, expected in CASES:
        tree = Path(tempfile.mkdtemp(prefix="slangor-e2e-docs-"))
        try:
            (tree / "doc").mkdir()
            (tree / "doc" / "other.md").write_text(OTHER)
            (tree / "doc" / "page.md").write_text(page)
            for name, text in others.items():
                (tree / name).write_text(text)
            problems = doc_links.broken_links(tree / "doc" / "page.md", tree)
            if expected is None:
                assert problems == [], "%s: %r" % (what, problems)
            else:
                assert len(problems) == 1 and expected in problems[0], "%s: %r" % (what, problems)
        finally:
            shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests(globals(), ARGS)
