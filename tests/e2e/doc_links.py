"""The links of the project's Markdown pages, checked as GitHub renders them
(python3 standard library only).

A relative link must name a file or folder that exists, taken from the
page's own folder; a link with a #fragment must name a heading of the page
it points to, by the anchor GitHub gives that heading. Links to other sites
(http:, https:, mailto:) are not followed. Text in code (fenced blocks,
indented blocks, `spans`) holds no links.
"""

import re
import unicodedata
from pathlib import Path

FENCE = re.compile(r"^ {0,3}(```|~~~)")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
# [text](target) and ![alt](target), the text on one line or several; the
# target may carry a "title".
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]"
                         r"\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$", re.M)
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(text):
    """The page's lines outside code blocks, each as (line number, text);
    lines inside a block come back empty, so the numbers stay right."""
    lines = text.split("\n")
    out = []
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(lines, 1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1) == fence:
                fence = None
            out.append((number, ""))
            continue
        if opening:
            fence = opening.group(1)
            out.append((number, ""))
            continue
        blank = not line.strip()
        # An indented code block starts after a blank line and runs while
        # its lines stay indented (blank ones inside it included).
        indented = line.startswith("    ") or line.startswith("\t")
        if indented and (previous_blank or in_indented):
            in_indented = True
            out.append((number, ""))
            previous_blank = False
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        out.append((number, line))
    return out


def heading_text(markdown):
    """A heading's text as rendered: links become their text, code spans
    their content, emphasis marks go."""
    text = INLINE_LINK.sub(lambda m: m.group(1), markdown)
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    return text.replace("*", "")


def _kept(char):
    # GitHub keeps word characters (letters, marks, decimal digits, the
    # connector punctuation such as "_"), hyphens and spaces.
    if char in "- ":
        return True
    category = unicodedata.category(char)
    return category[0] in "LM" or category in ("Nd", "Pc")


def anchor(heading):
    """The anchor GitHub gives a heading, before duplicates are numbered."""
    text = heading_text(heading).strip().lower()
    return "".join(c for c in text if _kept(c)).replace(" ", "-")


def anchors(text):
    """Every anchor of a page: a heading's anchor, and for its repeats the
    same with -1, -2, ... in page order."""
    found = set()
    seen = {}
    for _, line in prose_lines(text):
        match = ATX_HEADING.match(line)
        if not match:
            continue
        base = anchor(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def links(text):
    """The link targets of a page as (line number, target)."""
    kept = "\n".join(line for _, line in prose_lines(text))
    kept = CODE_SPAN.sub(lambda m: " " * len(m.group(0)) if "\n" not in m.group(0)
                         else "\n" * m.group(0).count("\n"), kept)
    found = []
    for match in INLINE_LINK.finditer(kept):
        found.append((kept.count("\n", 0, match.start(2)) + 1, match.group(2)))
    for match in REFERENCE_DEFINITION.finditer(kept):
        found.append((kept.count("\n", 0, match.start(1)) + 1, match.group(1)))
    return found


def broken_links(page, root=None):
    """What is wrong with each relative link of the page at path page, as
    "page:line: target: why". A target that leaves root (the tree being
    checked) is wrong too: it would not hold in another copy of the tree."""
    page = Path(page)
    root = Path(root or page.parent).resolve()
    problems = []
    text = page.read_text(encoding="utf-8")
    for number, target in links(text):
        if not target or EXTERNAL.match(target):
            continue
        path_part, _, fragment = target.partition("#")
        where = "%s:%d: %s" % (page, number, target)
        destination = (page.parent / path_part).resolve() if path_part else page.resolve()
        if root != destination and root not in destination.parents:
            problems.append("%s: leads out of %s" % (where, root))
            continue
        if not destination.exists():
            problems.append("%s: no such file" % where)
            continue
        if not fragment:
            continue
        if destination.is_dir() or destination.suffix.lower() != ".md":
            problems.append("%s: a #fragment on a page that is no Markdown page" % where)
            continue
        if fragment not in anchors(destination.read_text(encoding="utf-8")):
            problems.append("%s: %s has no heading with the anchor #%s"
                            % (where, destination.name, fragment))
    return problems


def pages(tree):
    """The pages whose links are checked: README.md, CONTRIBUTING.md and
    doc/*.md of a tree (the source tree, or an installed share/doc/slangor)."""
    tree = Path(tree)
    found = [tree / name for name in ("README.md", "CONTRIBUTING.md") if (tree / name).exists()]
    return found + sorted((tree / "doc").glob("*.md"))


def broken_links_of_tree(tree):
    problems = []
    for page in pages(tree):
        problems += broken_links(page, tree)
    return problems
